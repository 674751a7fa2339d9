#pragma once
// The program's string table: every fixed text shown to the user, keyed by
// its id. Texts are stored exactly as they are shown.

#include <string>
#include <string_view>

namespace qel {

namespace ids {
inline constexpr int kMemoryFormat = 105;
inline constexpr int kDiskFreeFormat = 106;
inline constexpr int kUnavailable = 107;
inline constexpr int kLoadFlashMemory = 109;
inline constexpr int kSettingsCaption = 111;
inline constexpr int kVersionFormat = 112;
inline constexpr int kFailedToOpenFile = 32786;
inline constexpr int kNoFileToDownload = 32787;
inline constexpr int kCommandFormatError = 32788;
inline constexpr int kCommunicationError = 32818;
inline constexpr int kUpdateDataFailed = 32819;
inline constexpr int kEnterBlockMode = 32820;
inline constexpr int kLeaveBlockMode = 32821;
inline constexpr int kCantStartBlockMode = 32822;
inline constexpr int kFlashNotClear = 32823;
inline constexpr int kDownloadSuccessful = 32824;
inline constexpr int kProgrammingError = 32825;
inline constexpr int kEraseSuccessful = 32826;
inline constexpr int kError = 32827;
inline constexpr int kAddressError = 32828;
inline constexpr int kResetStringInvalid = 32829;
}  // namespace ids

// The text of a string id; an empty view for an id the table does not hold.
std::string_view LoadString(int id);

// "Failed to open file!" followed by the file and why: "Failed to open file!
// PATH: REASON".
std::string FailedToOpenText(std::string_view path, std::string_view reason);

}  // namespace qel
