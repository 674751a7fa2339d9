/*
 * Keeps the fixed texts in a table sorted by id and finds one by binary search; FailedToOpenText
 * builds its message on that lookup. The search depends on kTable staying in ascending id order:
 * an entry placed out of order can be missed by lower_bound and read as absent.
 */
#include "core/app/strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qel {
namespace {

// Sorted by id.
constexpr std::pair<int, std::string_view> kTable[] = {
    {ids::kMemoryFormat, "%lu KB"},
    {ids::kDiskFreeFormat, "%lu KB Free on %c:"},
    {ids::kUnavailable, "Unavailable"},
    {ids::kLoadFlashMemory, "Load Flash Memory"},
    {ids::kSettingsCaption, "Settings"},
    {ids::kVersionFormat, "%u.%u%u%u"},
    {ids::kFailedToOpenFile, "Failed to open file!"},
    {ids::kNoFileToDownload, "No file to download!"},
    {ids::kCommandFormatError, "Command format error!"},
    {ids::kCommunicationError, "Communication Error!"},
    {ids::kUpdateDataFailed, "UpdateData Failed during dialog termination!"},
    {ids::kEnterBlockMode, "Enter QEL-Nx Block mode"},
    {ids::kLeaveBlockMode, "Leave QEL-Nx Block mode"},
    {ids::kCantStartBlockMode, "Can't start Block mode"},
    {ids::kFlashNotClear, "QEL: Flash memory not clear"},
    {ids::kDownloadSuccessful, "Down-Load successful"},
    {ids::kProgrammingError, "QEL: Programming error"},
    {ids::kEraseSuccessful, "Erase successful"},
    {ids::kError, "Error"},
    {ids::kAddressError, "QEL: Address error"},
    {ids::kResetStringInvalid,
     "The Reset String is not valid. Please correct in menue File Options."},
};

}  // namespace

std::string_view LoadString(int id) {
  // lower_bound stops at the first entry whose id is not below `id`; for example, id 108 lands on
  // kLoadFlashMemory (109), whose id differs, so an empty view comes back.
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                             [](const auto& entry, int key) { return entry.first < key; });
  if (it == std::end(kTable) || it->first != id) return {};
  return it->second;
}

std::string FailedToOpenText(std::string_view path, std::string_view reason) {
  std::string text(LoadString(ids::kFailedToOpenFile));
  // With path "a.bin" and reason "No such file or directory", this gives "Failed to open file!
  // a.bin: No such file or directory".
  text.append(" ").append(path).append(": ").append(reason);
  return text;
}

}  // namespace qel
