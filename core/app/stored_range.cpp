#include "core/app/stored_range.h"

#include <cctype>
#include <climits>

#include "core/app/ascii_text.h"
#include "core/app/port_settings.h"
#include "core/app/profile_keys.h"

namespace qel {
namespace {

using namespace keys;

// The whole text as a decimal integer (blanks around it allowed); false for
// anything else, including values beyond the int range.
bool WholeNumber(std::string_view text, long long* value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return *value >= INT_MIN && *value <= INT_MAX;
}

struct IntRule {
  std::string_view section;
  std::string_view key;
  int min;
  int max;
};

// Radio-button keys hold a button's position, or -1 for neither. Check boxes
// and flags count any non-zero number as on: they take any whole number.
constexpr IntRule kIntRules[] = {
    {kTermi, kComPort, 1, 7},  // the ports the settings dialog offers
    {kTermi, kOutBufSize, 0, 65535},
    {kTermi, kSecureDownload, -1, 1},
    {kTermi, kCmdOutput, -1, 1},
    {kView, kLocalEcho, -1, 1},
    {kView, kBinaryOutput, -1, 1},
    {kView, kAnsiOff, -1, 1},
    {kView, kCatchKeyb, -1, 1},
    {kView, kViewError, -1, 1},
    {kUpLoad, kViewCursor, -1, 1},
    {kUpLoad, kReset, -1, 1},
    {kUpLoad, kInvertBW, -1, 1},
    {kUpLoad, kPalette, -1, 2},
    {kUpLoad, kPreviewBMP, INT_MIN, INT_MAX},
    {kUpLoad, kSafeBMP, INT_MIN, INT_MAX},
    {kUpLoad, kStartWindow, 0, 65535},  // window numbers are 16-bit
    {kUpLoad, kEndWindow, 0, 65535},
    {kFont, kSize, kFontSizeMin, kFontSizeMax},  // points, as font dialogs offer
    {kFont, kUnderline, INT_MIN, INT_MAX},
    {kFont, kStrikeout, INT_MIN, INT_MAX},
    {kFiles, kAmount, 0, 15},  // the recent-file list holds at most 15
    {kGeneral, kColor, INT_MIN, INT_MAX},
    {kGeneral, kToolTips, INT_MIN, INT_MAX},
};

// The fastest rate a POSIX port names; faster stored rates are typing errors.
constexpr int kMaxBaud = 4000000;

std::string CheckPortSettings(std::string_view text) {
  const std::string expected = "port settings such as 9600,n,8,1 (baud rate up to " +
                               std::to_string(kMaxBaud) +
                               ", parity n, o, e, m or s, data bits 5 to 8, stop bits 1, 1.5 or 2)";
  PortSettings parsed;
  if (!ParsePortSettings(text, &parsed) || !parsed.baud || *parsed.baud > kMaxBaud) {
    return expected;
  }
  return {};
}

}  // namespace

std::string StoredRange::Check(std::string_view section, std::string_view key,
                               std::string_view text) {
  for (const IntRule& rule : kIntRules) {
    if (!EqualsNoCase(section, rule.section) || !EqualsNoCase(key, rule.key)) continue;
    long long value = 0;
    if (WholeNumber(text, &value) && value >= rule.min && value <= rule.max) return {};
    if (rule.min == INT_MIN && rule.max == INT_MAX) return "a whole number";
    return "a whole number from " + std::to_string(rule.min) + " to " + std::to_string(rule.max);
  }
  if (EqualsNoCase(section, kTermi) && EqualsNoCase(key, kPortSettings))
    return CheckPortSettings(text);
  if (EqualsNoCase(section, kTermi) && EqualsNoCase(key, kResetStr)) {
    if (text.size() <= kResetStrMaxLength) return {};
    return "at most " + std::to_string(kResetStrMaxLength) + " characters";
  }
  return {};
}

}  // namespace qel
