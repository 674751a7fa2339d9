#pragma once
// A terminal screen held in a string: applies append plans the way the
// terminal window does, counting characters as Unicode code points.

#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/display_path.h"

namespace qel::testing {

inline size_t CountCharacters(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Byte offset of character `index` (or the size when beyond the end).
inline size_t OffsetOf(std::string_view utf8, size_t index) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return utf8.size();
}

class ScreenModel : public TerminalView {
 public:
  explicit ScreenModel(std::string text = {}) : text_(std::move(text)) {}
  size_t TextLength() override { return CountCharacters(text_); }
  void Apply(const AppendPlan& plan) override {
    text_.erase(0, OffsetOf(text_, plan.trimFront));
    text_.resize(OffsetOf(text_, CountCharacters(text_) - plan.erase));
    text_ += plan.text;
  }
  void KeyCode(std::string_view text) override { keyCodes_.emplace_back(text); }

  const std::string& Text() const { return text_; }
  const std::vector<std::string>& KeyCodes() const { return keyCodes_; }

 private:
  std::string text_;
  std::vector<std::string> keyCodes_;
};

}  // namespace qel::testing
