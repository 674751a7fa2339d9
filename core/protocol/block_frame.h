#pragma once
// The block-mode frame on the wire, shared by the host (CQELCOMM) and the
// simulated board:
//
//   offset 0      command code
//   offset 1..2   parameter, big-endian
//   offset 3..4   payload length L (0..1024), big-endian
//   offset 5      L payload bytes
//   offset 5+L    checksum, big-endian: low 16 bits of the sum of bytes 0..4+L
//
// No start marker, no escaping: frames are found by counting.

#include <cstddef>
#include <cstdint>

namespace qel::block {

inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kChecksumSize = 2;
inline constexpr size_t kMaxPayload = 1024;
inline constexpr size_t kMaxFrame = kHeaderSize + kMaxPayload + kChecksumSize;  // 1031

// Command codes.
enum Code : uint8_t {
  kAck = 0x00,
  kEraseFlash = 0x10,
  kFlashStatusRequest = 0x11,
  kFlashStatusReply = 0x12,
  kProgramBlock = 0x20,
  kProgramResult = 0x21,
  kProgramFirstBlock = 0x22,
  kFinishSecureDownload = 0x23,
  kWindowInfoRequest = 0x30,
  kWindowInfoReply = 0x31,
  kRowRequest = 0x32,
  kRowReply = 0x33,
  kPaletteRequest = 0x34,
  kPaletteReply = 0x35,
  kCommandOutput = 0x41,
  kEnterBlockMode = 0x59,
  kLeaveBlockModeReset = 0x60,
  kLeaveBlockMode = 0x61,
  kReject = 0xFF,
};

struct Header {
  uint8_t code = 0;
  uint16_t parameter = 0;
  uint16_t length = 0;  // as on the wire; may exceed kMaxPayload
};

// Sum of the bytes, as the frame checksum accumulates it (all 32 bits; the
// frame carries the low 16).
uint32_t SumBytes(const uint8_t* data, size_t length);

// Reads a header from 5 bytes.
Header DecodeHeader(const uint8_t* bytes);

// Writes a whole frame into `out`, which must hold length + 7 bytes
// (length <= kMaxPayload). Returns the frame size.
size_t EncodeFrame(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                   uint8_t* out);

// Completes a frame whose code, parameter and `length` payload bytes already
// stand in `frame` (length <= kMaxPayload): writes the length field and the
// checksum behind the payload, both big-endian. Returns the frame size.
size_t SealFrame(uint8_t* frame, size_t length);

// The low 16 bits of the checksum over a header and `length` payload bytes
// (header fields in any byte order: the sum is taken byte by byte).
inline uint16_t FrameChecksum(const uint8_t* header, const uint8_t* payload, size_t length) {
  return static_cast<uint16_t>((SumBytes(header, kHeaderSize) + SumBytes(payload, length)) &
                               0xFFFF);
}

inline uint16_t ReadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

}  // namespace qel::block
