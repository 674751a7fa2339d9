// The frame layer of the block protocol: SetPayload, BlockChecksum,
// SendBlock and ReceiveBlock of CQELCOMM.
//
// The packet buffer holds one frame in wire layout, but its 16-bit fields are
// kept in a fixed mixed order that the device commands rely on:
//   - the parameter (offset 1) is always in wire order (big-endian);
//   - the payload length (offset 3) is in host order, except while SendBlock
//     transmits the frame;
//   - the checksum (behind the payload) is written in wire order by SendBlock
//     and is in host order after ReceiveBlock.
// Every length taken from the buffer or the wire is bounded to the 1024-byte
// payload area before anything is read or written with it.

#include <algorithm>
#include <cstring>

#include "core/app/service_ui.h"
#include "core/app/trace.h"
#include "core/protocol/block_frame.h"
#include "core/serial/qel_comm.h"

namespace qel {
namespace {

constexpr size_t kLengthOffset = 3;

uint16_t LoadHost16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void StoreHost16(uint8_t* p, uint16_t value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

void CQELCOMM::SetPayload(int length, const uint8_t* data) {
  const size_t n = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(kMaxPayload)));
  StoreHost16(packet_ + kLengthOffset, static_cast<uint16_t>(n));
  uint8_t* payload = packet_ + block::kHeaderSize;
  if (n == 0) return;
  if (data != nullptr) {
    std::memmove(payload, data, n);
  } else {
    std::memset(payload, 0, n);
  }
}

uint32_t CQELCOMM::BlockChecksum(const uint8_t* payload) const {
  // The length field in host order; a value beyond the payload area (only
  // possible when the buffer was written directly) is bounded to it.
  const size_t n = std::min<size_t>(LoadHost16(packet_ + kLengthOffset), kMaxPayload);
  uint32_t sum = block::SumBytes(packet_, block::kHeaderSize);
  if (payload != nullptr) sum += block::SumBytes(payload, n);
  return sum;
}

int CQELCOMM::SendBlock() {
  Trace("CQELCOMM: +SendBlock\n\r");
  const uint16_t length = LoadHost16(packet_ + kLengthOffset);
  if (length > kMaxPayload) {
    // Only reachable by writing the packet buffer directly; such a frame
    // cannot be sent.
    return 1;
  }
  const uint16_t sum = static_cast<uint16_t>(BlockChecksum(packet_ + block::kHeaderSize) & 0xFFFF);
  block::WriteBe16(packet_ + kLengthOffset, length);
  block::WriteBe16(packet_ + block::kHeaderSize + length, sum);
  const size_t frameSize = block::kHeaderSize + length + block::kChecksumSize;
  if (WritePort(packet_, frameSize) != 0) return 1;
  if (ReceiveBlock() != 0) return 1;
  ServiceUi* ui = ui_;
  switch (packet_[0]) {
    case block::kAck:
      return 0;
    case block::kReject:
      ui->Tell("CMD-ERROR", Icon::None);
      return 1;
    default:
      ui->Tell("CMD-UNKNOWN", Icon::None);
      return 1;
  }
}

int CQELCOMM::ReceiveBlock(uint8_t* destination, size_t destinationSize) {
  Trace("CQELCOMM: +ReceiveBlock\r\n");
  if (destination == nullptr) {
    destination = packet_ + block::kHeaderSize;
    destinationSize = kMaxPayload;
  }

  if (!ReadBytes(static_cast<int>(block::kHeaderSize), true) || AbortRequested()) return 1;
  std::memcpy(packet_, receiveArea_, block::kHeaderSize);
  const uint16_t length = block::ReadBe16(packet_ + kLengthOffset);
  if (length > kMaxPayload) {
    // The frame cannot be found again by counting: drop everything buffered.
    ReadBytes(static_cast<int>(kBufferSize), false);
    return 1;
  }

  if (!ReadBytes(static_cast<int>(length + block::kChecksumSize), true) || AbortRequested()) {
    return 1;
  }
  // The whole payload stays in the receive area; only what fits goes to the
  // destination, so a short destination never stops the frame being checked.
  std::memcpy(destination, receiveArea_, std::min<size_t>(length, destinationSize));
  const uint16_t received = block::ReadBe16(receiveArea_ + length);
  StoreHost16(packet_ + kLengthOffset, length);
  StoreHost16(packet_ + block::kHeaderSize + length, received);

  if ((BlockChecksum(receiveArea_) & 0xFFFF) != received) return 1;
  Trace("CQELCOMM: -ReceiveBlock ok\r\n");
  return 0;
}

}  // namespace qel
