/*
 * Implements KeyReportFilter::Feed: it looks at each batch only up to its first zero byte, keeps
 * up to five bytes of an escape report in pending_ across batches, and turns a full report's third
 * and fourth bytes into keyCode_.
 */
#include "core/terminal/key_report_filter.h"

#include <algorithm>
#include <cstdio>

namespace qel {

bool KeyReportFilter::Feed(const uint8_t* batch, size_t length) {
  const uint8_t* end = std::find(batch, batch + length, uint8_t{0});
  const size_t text = static_cast<size_t>(end - batch);
  if (text == 0) {
    pendingLength_ = 0;  // a batch that cannot continue the report
    return false;
  }
  const uint8_t* escape = std::find(batch, end, uint8_t{0x1B});
  if (escape != end) {
    pendingLength_ = std::min(kReportLength, static_cast<size_t>(end - escape));
    std::copy_n(escape, pendingLength_, pending_);
  } else if (pendingLength_ != 0) {
    const size_t take = std::min(kReportLength - pendingLength_, text);
    std::copy_n(batch, take, pending_ + pendingLength_);
    pendingLength_ += take;
    if (pendingLength_ != kReportLength) {
      pendingLength_ = 0;  // too short to complete it: the report is lost
      return false;
    }
  }
  // Also reached with no escape and nothing pending, or with an escape too near the end of the
  // text; in the second case the partial report stays in pending_ for the next batch.
  if (pendingLength_ != kReportLength) return false;
  char text5[8];
  // A report 1B xx 01 2A yy gives "0x012A"; the seven characters and the terminator fit in text5.
  std::snprintf(text5, sizeof text5, "0x%02X%02X", static_cast<unsigned>(pending_[2]),
                static_cast<unsigned>(pending_[3]));
  keyCode_.assign(text5);
  pendingLength_ = 0;
  return true;
}

}  // namespace qel
