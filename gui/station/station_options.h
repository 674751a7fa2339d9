#pragma once
// What the station window runs: the operation, the file, the boards (a list
// of devices, or the devices that appear matching a pattern), how questions
// are answered and where the records go. Kept in the profile's [Station]
// section when the user starts a run from the window; the command line's
// --station gives values for one run only.

#include <optional>
#include <string>
#include <vector>

#include "core/line/board_state.h"

namespace qel {

class Profile;

namespace station_keys {
inline constexpr std::string_view kSection = "Station";
inline constexpr std::string_view kOperation = "Operation";  // "erase-load", ...
inline constexpr std::string_view kFile = "File";
inline constexpr std::string_view kWatch = "Watch";        // the pattern field
inline constexpr std::string_view kUseWatch = "UseWatch";  // 1: the pattern, 0: the devices
inline constexpr std::string_view kDeviceCount = "Devices";
inline constexpr std::string_view kDevicePrefix = "Device";  // Device1, Device2, ...
inline constexpr std::string_view kRetry = "AnswerRetry";    // 1: questions are answered Retry
inline constexpr std::string_view kResults = "Results";
inline constexpr std::string_view kScript = "Script";        // the script file
inline constexpr std::string_view kUseScript = "UseScript";  // 1: the script, not Operation
}  // namespace station_keys

struct StationOptions {
  // More devices than this are not stored (nor read back).
  static constexpr int kMaxStoredDevices = 256;

  BoardOperation operation = BoardOperation::EraseLoad;
  std::string file;
  std::vector<std::string> devices;  // the chosen ports and typed devices
  std::string watch;                 // a pattern, used when useWatch
  bool useWatch = false;
  bool answerRetry = false;  // false: a question is answered Cancel and the board fails
  std::string results;       // the results store's address, kept for it
  // A Lua script run once per board in place of `operation` (as
  // `qelterm-cli --watch P run SCRIPT`), when useScript.
  std::string script;
  bool useScript = false;

  static StationOptions Load(const Profile& profile);
  // False when the profile could not be written (its TakeWriteError says why).
  bool Save(Profile& profile) const;
};

// "erase", "load", "erase-load" or "reset"; nothing for any other name.
std::optional<BoardOperation> ParseOperation(const std::string& name);

// Devices typed in one field: separated by commas, semicolons or white
// space; empty parts are dropped.
std::vector<std::string> SplitDevices(const std::string& text);

}  // namespace qel
