// The recent download files: at most 15, newest first, kept in the profile.

#include "core/flash/recent_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app/profile.h"

namespace qel {
namespace {

// Builds a distinct path for each number, so an entry's position in the list shows when it was
// added.
std::string Path(int i) {
  return "/fw/f" + std::to_string(i) + ".def";
}

std::vector<std::string> Saved(const Profile& profile) {
  std::vector<std::string> out;
  const int amount = profile.GetProfileIntA("Files", "Amount", -1);
  for (int i = 1; i <= amount; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "File%02d", i);
    out.push_back(profile.GetProfileStringA("Files", key, "<none>"));
  }
  return out;
}

TEST(RecentFiles, KeepsTheFifteenNewestFilesNewestFirst) {
  // 14 and 15 fit whole. 16, 17 and 40 check that the oldest entries drop off; with 40 added, only
  // f40 down to f26 remain.
  for (int added : {14, 15, 16, 17, 40}) {
    SCOPED_TRACE(added);
    Profile profile;
    RecentFiles list(profile);
    list.Load();
    for (int i = 1; i <= added; ++i) list.Add(Path(i));

    std::vector<std::string> expected;
    for (int i = added; i >= 1 && expected.size() < 15; --i) expected.push_back(Path(i));
    EXPECT_EQ(list.Entries(), expected);
    EXPECT_EQ(list.Current(), Path(added));
    EXPECT_EQ(Saved(profile), expected);

    // A second list loaded from the same profile must show the same order, so the stored form
    // round-trips.
    RecentFiles reloaded(profile);
    reloaded.Load();
    EXPECT_EQ(reloaded.Entries(), expected);
  }
}

TEST(RecentFiles, ChoosingAListedFileAgainPushesNothingOut) {
  Profile profile;
  RecentFiles list(profile);
  for (int i = 1; i <= 15; ++i) list.Add(Path(i));
  // The same file in other letters replaces its entry at the top.
  list.Add("/FW/F8.def");
  // Had the mixed-case path counted as a new file, f1 would have been pushed out. It stays the
  // last entry and the stored amount stays 15.
  ASSERT_EQ(list.Entries().size(), 15u);
  EXPECT_EQ(list.Entries().front(), "/FW/F8.def");
  EXPECT_EQ(list.Entries().back(), Path(1));
  EXPECT_EQ(profile.GetProfileIntA("Files", "Amount", -1), 15);
}

}  // namespace
}  // namespace qel
