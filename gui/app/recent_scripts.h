#pragma once
// The scripts run last, kept in the profile ("Scripts"/"Script01"..,
// most recent first): the File menu's Recent Scripts and the station
// window's script field offer them.

#include <QString>
#include <QStringList>

namespace qel {

class Profile;

class RecentScripts {
 public:
  explicit RecentScripts(Profile& profile) : profile_(profile) {}
  QStringList Load() const;
  // Puts `path` at the top (once) and keeps at most kMaxRecentScripts.
  void Add(const QString& path);

 private:
  Profile& profile_;
};

}  // namespace qel
