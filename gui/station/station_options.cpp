/*
 * Reads and writes the station window's settings in the profile's station section, and parses the
 * two kinds of text that feed them. Load starts from a default StationOptions, so a key that is
 * missing or unreadable keeps its default. Save writes every key and reports whether all of the
 * writes succeeded. ParseOperation turns a stored name back into an operation, and SplitDevices
 * breaks one typed field into device names.
 */
#include "gui/station/station_options.h"

#include <algorithm>

#include "core/app/profile.h"

namespace qel {

namespace k = station_keys;

StationOptions StationOptions::Load(const Profile& profile) {
  StationOptions o;
  const std::string operation =
      profile.GetProfileStringA(k::kSection, k::kOperation, BoardOperationName(o.operation));
  // An unknown name, such as one from a hand-edited profile, falls back to erase-and-load instead
  // of failing the load.
  o.operation = ParseOperation(operation).value_or(BoardOperation::EraseLoad);
  o.file = profile.GetProfileStringA(k::kSection, k::kFile, "");
  o.watch = profile.GetProfileStringA(k::kSection, k::kWatch, "");
  // The watch flag stays on only when there is a pattern to watch; UseWatch=1 with an empty Watch
  // reads as the device list.
  o.useWatch = profile.GetProfileIntA(k::kSection, k::kUseWatch, 0) != 0 && !o.watch.empty();
  o.answerRetry = profile.GetProfileIntA(k::kSection, k::kRetry, 0) != 0;
  o.results = profile.GetProfileStringA(k::kSection, k::kResults, "");
  o.script = profile.GetProfileStringA(k::kSection, k::kScript, "");
  o.useScript = profile.GetProfileIntA(k::kSection, k::kUseScript, 0) != 0 && !o.script.empty();
  int count = profile.GetProfileIntA(k::kSection, k::kDeviceCount, 0);
  // The count is clamped to 0..kMaxStoredDevices, so a negative count reads nothing and
  // Devices=1000 reads only Device1..Device256.
  if (count < 0) count = 0;
  if (count > kMaxStoredDevices) count = kMaxStoredDevices;
  for (int i = 1; i <= count; ++i) {
    std::string device = profile.GetProfileStringA(
        k::kSection, std::string(k::kDevicePrefix) + std::to_string(i), "");
    // An empty or missing DeviceN is skipped, so the list can be shorter than the stored count.
    if (!device.empty()) o.devices.push_back(std::move(device));
  }
  return o;
}

bool StationOptions::Save(Profile& profile) const {
  // Every later write is still attempted after one fails: the write sits left of `&& ok`, so it
  // always runs, and ok stays false once any write has failed.
  bool ok = profile.WriteProfileStringA(k::kSection, k::kOperation, BoardOperationName(operation));
  ok = profile.WriteProfileStringA(k::kSection, k::kFile, file) && ok;
  ok = profile.WriteProfileStringA(k::kSection, k::kWatch, watch) && ok;
  ok = profile.WriteProfileInt(k::kSection, k::kUseWatch, useWatch ? 1 : 0) && ok;
  ok = profile.WriteProfileInt(k::kSection, k::kRetry, answerRetry ? 1 : 0) && ok;
  ok = profile.WriteProfileStringA(k::kSection, k::kResults, results) && ok;
  ok = profile.WriteProfileStringA(k::kSection, k::kScript, script) && ok;
  ok = profile.WriteProfileInt(k::kSection, k::kUseScript, useScript ? 1 : 0) && ok;
  // Only the first kMaxStoredDevices devices are stored, which is what Load reads back; keys are
  // numbered from 1.
  const int count =
      static_cast<int>(std::min<size_t>(devices.size(), static_cast<size_t>(kMaxStoredDevices)));
  ok = profile.WriteProfileInt(k::kSection, k::kDeviceCount, count) && ok;
  for (int i = 0; i < count; ++i) {
    ok = profile.WriteProfileStringA(k::kSection,
                                     std::string(k::kDevicePrefix) + std::to_string(i + 1),
                                     devices[static_cast<size_t>(i)]) &&
         ok;
  }
  return ok;
}

std::optional<BoardOperation> ParseOperation(const std::string& name) {
  for (BoardOperation op : {BoardOperation::Erase, BoardOperation::Load, BoardOperation::EraseLoad,
                            BoardOperation::Reset}) {
    // Only the exact names that BoardOperationName gives match; any difference in case or spacing
    // gives nullopt.
    if (name == BoardOperationName(op)) return op;
  }
  return std::nullopt;
}

std::vector<std::string> SplitDevices(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // A run of separators splits only once, because empty parts are dropped: "a, b;;c" gives a, b
    // and c.
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // The last part has no separator after it, so it is flushed here.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace qel
