#pragma once
// The limits of what the board takes, defined once for every entry point
// (the options page, the command line, scripts, the reset itself).

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// The longest reset string the reset sends: '&' plus the string stays within
// the board's 19-character message. The profile stores one more character
// (keys::kResetStrMaxLength); the reset refuses such a stored value.
inline constexpr size_t kResetStringMaxLength = 18;

// Why a reset string given for one run (an option, a script) is refused.
inline std::string ResetStringLimitText() {
  return "the reset string must have 1 to " + std::to_string(kResetStringMaxLength) + " characters";
}

// Window numbers travel in the board's unsigned 16-bit field.
inline constexpr uint32_t kMaxWindowNumber = 65535;

// The erase (and the erase of erase-load) is cancelled after this long when
// nobody is watching (command line, scripts, a production run), unless a
// time limit is given.
inline constexpr int kEraseTimeLimitSeconds = 120;

// The reset is cancelled after this long when nobody is watching, unless a
// time limit is given, counted from the request to switch the board off and
// on: a board that never announces itself does not hold the run for ever.
inline constexpr int kResetTimeLimitSeconds = 120;

}  // namespace qel
