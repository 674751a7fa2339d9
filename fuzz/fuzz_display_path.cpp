// The receive and display path on arbitrary bytes from the board, in batches
// of arbitrary sizes: the keyboard filter, the display text (plain and hex)
// and the screen plan. Nothing may crash or read past a batch; the display
// text must be valid UTF-8; a plan never trims or erases more than the
// screen holds.
//
// Input: one flags byte (bit 0: hex display), then chunks of
// [length (low byte)][length bytes], each one batch of at most 1031 bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/terminal/display_path.h"
#include "core/terminal/key_report_filter.h"

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

size_t Characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = data[0] & 1;
  qel::KeyReportFilter filter;
  std::string text;
  qel::AppendPlan plan;
  size_t screen = 0;  // characters on the simulated screen
  size_t at = 1;
  while (at < size) {
    const size_t length = std::min<size_t>(data[at] * 5u, qel::kDisplayBatch);
    ++at;
    const size_t take = std::min(length, size - at);
    // A copy of exactly the batch, so a read past it is caught.
    std::unique_ptr<uint8_t[]> batch(new uint8_t[take == 0 ? 1 : take]);
    for (size_t i = 0; i < take; ++i) batch[i] = data[at + i];
    at += take;
    if (filter.Feed(batch.get(), take) && filter.KeyCodeText().size() != 6) std::abort();
    if (filter.PendingLength() >= qel::KeyReportFilter::kReportLength) std::abort();
    qel::DisplayText(batch.get(), take, binary, &text);
    if (!ValidUtf8(text)) std::abort();
    qel::PlanAppend(text, binary, screen, &plan);
    if (!ValidUtf8(plan.text)) std::abort();
    if (plan.trimFront > screen || plan.erase > screen - plan.trimFront) std::abort();
    screen = screen - plan.trimFront - plan.erase + Characters(plan.text);
  }
  return 0;
}
