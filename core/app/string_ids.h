#pragma once
// The ids of the program's string table (core/app/strings.h): every text a
// message, a status line or a caption takes from the table is named here,
// and code uses these names, never the numbers.

namespace qel::ids {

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

// Every id above, in order: each has its text in the table.
inline constexpr int kAll[] = {
    kMemoryFormat,
    kDiskFreeFormat,
    kUnavailable,
    kLoadFlashMemory,
    kSettingsCaption,
    kVersionFormat,
    kFailedToOpenFile,
    kNoFileToDownload,
    kCommandFormatError,
    kCommunicationError,
    kUpdateDataFailed,
    kEnterBlockMode,
    kLeaveBlockMode,
    kCantStartBlockMode,
    kFlashNotClear,
    kDownloadSuccessful,
    kProgrammingError,
    kEraseSuccessful,
    kError,
    kAddressError,
    kResetStringInvalid,
};

}  // namespace qel::ids
