#pragma once
// The keyboard filter: watches the received batches for the board's
// five-byte key reports (an escape and four more bytes) and turns each into
// the key-code text of status pane 3, "0x%02X%02X" of the report's third and
// fourth bytes. A batch is taken as text that ends at its first zero byte.
//
// A batch holding an escape starts a new report from its first escape (at
// most five bytes). A report left incomplete at the end of a batch takes
// from the start of the next batch, if that one holds no escape, only the
// bytes that make it five; if that batch is too short to complete it, the
// report cannot complete any more and is dropped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

class KeyReportFilter {
 public:
  static constexpr size_t kReportLength = 5;

  // Feeds one batch; returns true when a report completed (KeyCodeText()
  // then holds the new text).
  bool Feed(const uint8_t* batch, size_t length);
  const std::string& KeyCodeText() const { return keyCode_; }
  // Bytes of the report waiting for the next batch (0 when none).
  size_t PendingLength() const { return pendingLength_; }

 private:
  uint8_t pending_[kReportLength] = {};
  size_t pendingLength_ = 0;
  std::string keyCode_;
};

}  // namespace qel
