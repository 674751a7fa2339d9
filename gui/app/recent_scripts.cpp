/*
 * Keeps the recent-scripts list in the profile's numbered keys. Load reads keys 1 through
 * kMaxRecentScripts and skips blanks and repeats. Add rewrites every key from the reordered list.
 */
#include "gui/app/recent_scripts.h"

#include <cstdio>
#include <string>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {

std::string ScriptKey(int entry) {
  char key[16];
  const std::string format(keys::kScriptKeyFormat);
  // The format is copied into a std::string first because snprintf needs a null-terminated format.
  std::snprintf(key, sizeof key, format.c_str(), entry);
  return key;
}

}  // namespace

QStringList RecentScripts::Load() const {
  QStringList list;
  for (int i = 1; i <= keys::kMaxRecentScripts; ++i) {
    const QString path = ToQString(profile_.GetProfileStringA(keys::kScripts, ScriptKey(i), ""));
    if (!path.isEmpty() && !list.contains(path)) list << path;
  }
  return list;
}

void RecentScripts::Add(const QString& path) {
  QStringList list = Load();
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > keys::kMaxRecentScripts) list.removeLast();
  // Every slot is written, blank ones included, so an entry pushed past the end does not stay
  // behind in the profile.
  for (int i = 1; i <= keys::kMaxRecentScripts; ++i) {
    const QString entry = i <= list.size() ? list[i - 1] : QString();
    profile_.WriteProfileStringA(keys::kScripts, ScriptKey(i), ToStdString(entry));
  }
}

}  // namespace qel
