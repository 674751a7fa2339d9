#include "core/app/strings.h"

#include <gtest/gtest.h>

#include <set>

namespace qel {
namespace {

// Every named id has its text; the names are in order and each number is
// used once, so a new id cannot shadow an old one.
TEST(Strings, EveryNamedIdHasItsText) {
  std::set<int> seen;
  int previous = 0;
  for (int id : ids::kAll) {
    EXPECT_FALSE(LoadString(id).empty()) << id;
    EXPECT_TRUE(seen.insert(id).second) << id << " twice";
    EXPECT_GT(id, previous) << id;
    previous = id;
  }
  struct Case {
    int id;
    std::string_view text;
  } cases[] = {
      {ids::kMemoryFormat, "%lu KB"},
      {ids::kNoFileToDownload, "No file to download!"},
      {ids::kEnterBlockMode, "Enter QEL-Nx Block mode"},
      {ids::kLeaveBlockMode, "Leave QEL-Nx Block mode"},
      {ids::kResetStringInvalid,
       "The Reset String is not valid. Please correct in menue File Options."},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadString(c.id), c.text) << c.id;
}

TEST(Strings, AnUnknownIdHasNoText) {
  for (int id : {0, -1, 108, 32785, 32830, 1 << 30}) EXPECT_EQ(LoadString(id), "") << id;
}

TEST(Strings, FailedToOpenNamesTheFileAndTheReason) {
  EXPECT_EQ(FailedToOpenText("/tmp/a.bin", "No such file or directory"),
            "Failed to open file! /tmp/a.bin: No such file or directory");
}

}  // namespace
}  // namespace qel
