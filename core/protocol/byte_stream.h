#pragma once
// The byte stream the block protocol runs on: the serial channel in the
// program, an in-memory stream in tests. Reads and writes answer with a
// ProtocolError cause (None on success) and show nothing to the user.

#include <cstddef>
#include <cstdint>

#include "core/protocol/protocol_error.h"

namespace qel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits for exactly `count` bytes (at most 1030) within the read's budget.
  // On success *data points at them; they stay valid until the next call.
  // Fails with TimedOut, Cancelled (the abort request, which is then
  // cleared) or PortLost.
  virtual ProtocolError ReadExactly(size_t count, const uint8_t** data) = 0;
  // Drops every byte buffered so far.
  virtual void DiscardInput() = 0;
  // Writes all bytes; WriteFailed or ShortWrite when that did not happen,
  // Cancelled (the request then cleared) when the abort request ended a
  // wait for room on the line.
  virtual ProtocolError Write(const uint8_t* data, size_t length) = 0;
  // The abort request: a pending one fails a frame even after its bytes
  // were read; the block-mode commands clear it before they send.
  virtual bool CancelPending() const = 0;
  virtual void ClearCancel() = 0;
};

}  // namespace qel
