#pragma once
// The block protocol on a byte stream: the frame layer (SendBlock,
// ReceiveBlock) and the device commands, with the one packet buffer.
//
// The packet buffer holds one frame in wire layout, with its 16-bit fields
// in a fixed mixed order that callers read:
//   - the parameter (offset 1) is always in wire order (big-endian);
//   - the payload length (offset 3) is in host order, except while SendBlock
//     transmits the frame (then in wire order, as the frame went out);
//   - the checksum (behind the payload) is in wire order after SendBlock
//     wrote it and in host order after ReceiveBlock.
// Frames go out through the shared codec (block_frame.h). Every length taken
// from the buffer or the wire is bounded to the 1024-byte payload area before
// anything is read or written with it.
//
// Every operation answers 0 on success and 1 on failure; LastError() tells
// why the last one failed. Failures the user is told about at frame level
// (a write that failed, a rejected or unknown acknowledgement) go to the
// reporter at the moment they happen, so the caller maps them to texts.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/protocol/block_frame.h"
#include "core/protocol/byte_stream.h"
#include "core/protocol/protocol_error.h"

namespace qel {

class BlockProtocol {
 public:
  using Reporter = std::function<void(ProtocolError)>;

  explicit BlockProtocol(ByteStream& stream, Reporter reporter = {});
  BlockProtocol(const BlockProtocol&) = delete;
  BlockProtocol& operator=(const BlockProtocol&) = delete;

  // --- frame layer ---
  void SetPayload(int length, const uint8_t* data);
  uint32_t BlockChecksum(const uint8_t* payload) const;
  int SendBlock();
  // Reads one frame. The payload goes to `destination` (at most
  // `destinationSize` bytes stored; the rest is read and checked but not
  // stored) or, when `destination` is null, to the packet buffer.
  int ReceiveBlock(uint8_t* destination = nullptr, size_t destinationSize = 0);

  // --- device commands ---
  int EnterBlockMode();
  int LeaveBlockMode(bool reset);
  // Sends the erase request for `length` bytes; a length of 0 sends nothing
  // and fails.
  int EraseFlashMem(uint32_t length);
  int GetFlashMemStatus(int* status);
  int ProgramBlock(int blockNumber, int length, const uint8_t* data);
  int ProgramFirstBlock(int parameter, int length, const uint8_t* data);
  int FinishSecureDownload(int blockCount, int length, const uint8_t* data);
  int ReadProgramResult(int* result);
  int GetWindowInfo(int* window, int* width, int* height, int* format);
  int GetWindowRow(int row, uint8_t* buffer, size_t bufferSize);
  int GetPalette(uint8_t* buffer, size_t bufferSize);
  int SetCommandOutput(int value);

  // Why the last failed operation failed (None after a success).
  ProtocolError LastError() const { return lastError_; }

  uint8_t* PacketBuffer() { return packet_; }
  const uint8_t* PacketBuffer() const { return packet_; }

 private:
  int Fail(ProtocolError error);
  int Succeed();
  // Fills the packet buffer with a request: code, parameter (wire order),
  // payload (length in host order).
  void PutRequest(uint8_t code, int parameter, int length, const uint8_t* data);
  uint16_t HostLength() const;
  // Reads `count` bytes; false (cause in lastError_) when that failed or an
  // abort request is pending afterwards.
  bool Read(size_t count, const uint8_t** data);

  ByteStream& stream_;
  Reporter reporter_;
  ProtocolError lastError_ = ProtocolError::None;
  uint8_t packet_[block::kMaxFrame] = {};
};

}  // namespace qel
