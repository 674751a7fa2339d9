#pragma once
// What each profile key may hold. A stored value outside its range (or an
// integer key holding text that is no whole number) is not used: the profile
// names it once and hands the reader its default instead.

#include <string>
#include <string_view>

namespace qel {

class StoredRange {
 public:
  // Empty when `text`, stored under [section] key, is a value its readers can
  // use (keys without a rule take anything); otherwise what the key takes,
  // e.g. "a whole number from 1 to 7".
  static std::string Check(std::string_view section, std::string_view key, std::string_view text);
};

}  // namespace qel
