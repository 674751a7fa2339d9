/*
 * Encodes and checks block-mode frames. EncodeFrame puts code, parameter and payload in place,
 * then SealFrame writes the length and the SumBytes checksum behind them; DecodeHeader reads the
 * fields back.
 */
#include "core/protocol/block_frame.h"

#include <cstring>

namespace qel::block {

uint32_t SumBytes(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

Header DecodeHeader(const uint8_t* bytes) {
  Header h;
  h.code = bytes[0];
  h.parameter = ReadBe16(bytes + 1);
  h.length = ReadBe16(bytes + 3);
  return h;
}

size_t EncodeFrame(uint8_t code, uint16_t parameter, const uint8_t* payload, size_t length,
                   uint8_t* out) {
  if (length > kMaxPayload) length = kMaxPayload;
  out[0] = code;
  WriteBe16(out + 1, parameter);
  if (length > 0 && out + kHeaderSize != payload) std::memmove(out + kHeaderSize, payload, length);
  return SealFrame(out, length);
}

// For header 20 00 01 and payload 01 02 03, the length becomes 00 03 and the sum 0x2A gives
// checksum 00 2A, so 10 is returned.
size_t SealFrame(uint8_t* frame, size_t length) {
  if (length > kMaxPayload) length = kMaxPayload;
  WriteBe16(frame + 3, static_cast<uint16_t>(length));
  const uint32_t sum = SumBytes(frame, kHeaderSize + length);
  WriteBe16(frame + kHeaderSize + length, static_cast<uint16_t>(sum & 0xFFFF));
  return kHeaderSize + length + kChecksumSize;
}

}  // namespace qel::block
