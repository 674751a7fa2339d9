/*
 * Keeps the recent-file list in memory and mirrors it in the profile. Load reads the count and
 * then that many numbered keys. Add and Chosen change the list and then rewrite the count and
 * every key through Save, while Select only reorders the list in memory. Entry 0 is always the
 * most recent path and is the one selected after every change.
 */
#include "core/flash/recent_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/app/profile.h"

namespace qel {
namespace {

constexpr std::string_view kFiles = "Files";
constexpr std::string_view kAmount = "Amount";
constexpr std::string_view kFlashBar = "FlashBar";
constexpr std::string_view kInitialDir = "InitialDir";

// Keys count from 1 and are padded to two digits, so entry 0 is stored as "File01" and entry 14 as
// "File15".
std::string FileKey(size_t number) {
  char key[32];
  std::snprintf(key, sizeof key, "File%02zu", number);
  return key;
}

// A prefix longer than the text never matches. The unsigned cast keeps bytes above 127 valid input
// for tolower.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

RecentFiles::RecentFiles(Profile& profile) : profile_(profile) {}

void RecentFiles::Load() {
  entries_.clear();
  // A missing count reads as 0, which gives an empty list and a selection of -1.
  const int amount = profile_.GetProfileIntA(kFiles, kAmount, 0);
  for (int i = 1; i <= amount; ++i) {
    entries_.push_back(profile_.GetProfileStringA(kFiles, FileKey(static_cast<size_t>(i)), ""));
  }
  selected_ = entries_.empty() ? -1 : 0;
  initialDir_ = profile_.GetProfileStringA(kFlashBar, kInitialDir, "");
}

void RecentFiles::Add(std::string_view path) {
  // Only the first match is removed. For example, adding "C:\a.hex" also replaces an entry
  // "c:\A.HEX2", because that entry begins with it when case is ignored.
  auto match = std::find_if(entries_.begin(), entries_.end(), [&](const std::string& entry) {
    return StartsWithNoCase(entry, path);
  });
  if (match != entries_.end()) entries_.erase(match);
  entries_.insert(entries_.begin(), std::string(path));
  selected_ = 0;
  // The new path is inserted before the list is trimmed, so a 16th path pushes out the oldest
  // entry.
  if (entries_.size() > kMaxEntries) entries_.pop_back();
  Save();
}

void RecentFiles::Select(int index) {
  // An out-of-range index changes neither the order nor the selection.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return;
  if (index != 0) {
    std::string text = std::move(entries_[static_cast<size_t>(index)]);
    entries_.erase(entries_.begin() + index);
    entries_.insert(entries_.begin(), std::move(text));
  }
  selected_ = 0;
}

std::string RecentFiles::Current() {
  if (entries_.empty()) return {};
  // A negative selection is reset to 0 here, so a list that is not empty always yields its top
  // entry.
  if (selected_ < 0) selected_ = 0;
  return entries_[static_cast<size_t>(selected_)];
}

void RecentFiles::Chosen(std::string_view path) {
  Add(path);
  // The folder is everything before the last separator (the whole path
  // when there is none); both separators count, as either may be typed.
  const size_t cut = path.find_last_of("\\/");
  // For example, "C:\hex\app.hex" gives "C:\hex", and a bare "app.hex" is kept whole.
  initialDir_ = std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
  profile_.WriteProfileStringA(kFlashBar, kInitialDir, initialDir_);
}

// Keys beyond the new count stay in the profile but are never read, because Load stops at Amount.
void RecentFiles::Save() {
  profile_.WriteProfileInt(kFiles, kAmount, static_cast<int>(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    profile_.WriteProfileStringA(kFiles, FileKey(i + 1), entries_[i]);
  }
}

}  // namespace qel
