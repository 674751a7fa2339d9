/*
 * Splits a watch pattern into a folder and a name pattern, and matches device names against
 * wildcards: '*', '?', and bracket sets with ranges and '!' or '^' negation. SplitPattern refuses
 * wildcards in the folder part and a pattern that ends in a separator. Matches walks the pattern
 * and the name together, going back only to the last star.
 */
#include "core/line/device_watcher.h"

#include <cctype>
#include <utility>

namespace qel::line {

DeviceWatcher::DeviceWatcher(std::string pattern) : pattern_(std::move(pattern)) {}

bool DeviceWatcher::SplitPattern(const std::string& pattern, std::string* folder, std::string* name,
                                 std::string* error) {
#ifdef _WIN32
  const size_t slash = pattern.find_last_of("/\\");
#else
  const size_t slash = pattern.rfind('/');
#endif
  if (slash == std::string::npos) {
    folder->assign(1, '.');
  } else if (slash == 0) {
    folder->assign(1, '/');
  } else {
    folder->assign(pattern, 0, slash);
  }
  *name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (name->empty()) {
    *error = "the watch pattern '" + pattern + "' names a folder, not devices in it";
    return false;
  }
  if (folder->find_first_of("*?[") != std::string::npos) {
    *error = "the watch pattern '" + pattern +
             "' may hold wildcards only in its last part (the device names)";
    return false;
  }
  return true;
}

bool DeviceWatcher::Matches(const std::string& pattern, const std::string& name, bool foldCase) {
  // A name starting with a dot matches only a pattern that itself starts with a dot.
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  auto same = [foldCase](char a, char b) {
    if (!foldCase) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  // Where the last '*' was and the name position it stands for; on a
  // mismatch the star takes one character more.
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    bool step = false;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        // The star first matches nothing; starN records the name position so that a later mismatch
        // can retry with one more character.
        starP = p++;
        starN = n;
        continue;
      }
      if (c == '?') {
        step = true;
        ++p;
      } else if (c == '[') {
        size_t q = p + 1;
        const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
        if (negate) ++q;
        bool found = false, first = true;
        // A ']' straight after '[' (or after the negation) is a member, not the end; first lets
        // the loop take it.
        while (q < pattern.size() && (pattern[q] != ']' || first)) {
          first = false;
          // A range needs a character after '-' that is not ']', so "[a-]" holds 'a' and '-' as
          // plain characters.
          if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
            char low = pattern[q], high = pattern[q + 2], ch = name[n];
            if (foldCase) {
              low = static_cast<char>(std::tolower(static_cast<unsigned char>(low)));
              high = static_cast<char>(std::tolower(static_cast<unsigned char>(high)));
              ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            found = found || (low <= ch && ch <= high);
            q += 3;
          } else {
            found = found || same(pattern[q], name[n]);
            ++q;
          }
        }
        if (q < pattern.size()) {
          // A whole set: it matches when the character is in it (or not).
          step = found != negate;
          if (step) p = q + 1;
        } else {
          // No closing bracket: a plain '['.
          step = same('[', name[n]);
          if (step) ++p;
        }
      } else {
        step = same(c, name[n]);
        if (step) ++p;
      }
    }
    if (step) {
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      // The last star takes one more name character and matching resumes just after it; "*b"
      // against "abb" lets the star take "", then "a", then "ab", which succeeds.
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped above; any other pattern left over means the name ended too soon.
  return p == pattern.size();
}

}  // namespace qel::line
