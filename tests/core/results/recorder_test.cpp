// The recorder in every build: where a store cannot be used (a build
// without SQLite, such as the Windows one), a run is told so once and goes
// on; where it can, what is appended is written by the time it closes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/results/recorder.h"
#include "core/results/store_location.h"
#include "tests/support/temp_dir.h"

namespace qel::results {
namespace {

ResultRecord Reset(const std::string& device) {
  ResultRecord r;
  r.started = r.ended = "2026-12-13T10:00:00.000Z";
  r.device = device;
  r.operation = "reset";
  r.result = "done";
  return r;
}

TEST(Recorder, WhatIsAppendedIsWrittenOrTheRunIsToldWhyNot) {
  test::TempDir dir;
  const std::string path = dir / "results.sqlite";
  std::vector<std::string> notices;
  {
    Recorder recorder({true, path, "st"},
                      [&](const std::string& text) { notices.push_back(text); });
    recorder.Append(Reset("COM3"));
    recorder.Append(Reset("COM4"));
  }
  if (!SqliteAvailable()) {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "recording is not available in this build (no SQLite); this run is not recorded");
    return;
  }
  EXPECT_TRUE(notices.empty());
  std::string error;
  auto store = MakeStore(path, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(store->Open(&error), OpenResult::Ok) << error;
  std::vector<ResultRecord> back;
  ASSERT_TRUE(store->Query({}, &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  for (const ResultRecord& r : back) {
    EXPECT_EQ(r.station, "st");
    EXPECT_EQ(r.programVersion, QELTERM_VERSION);
    EXPECT_EQ(r.id.size(), 32u);
  }
}

// The window's read of the store the profile names.
TEST(Recorder, TheProfilesStoreIsReadBackAndAMissingOneHoldsNothing) {
  if (!SqliteAvailable()) GTEST_SKIP() << "this build has no SQLite store";
  test::TempDir dir;
  const std::string path = dir / "store.sqlite";
  Profile profile;
  profile.WriteProfileStringA("Results", "Store", path);
  std::vector<ResultRecord> back;
  std::string error;
  ASSERT_TRUE(ReadRecords(profile, {}, &back, &error)) << error;
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(std::filesystem::exists(path)) << "reading made a store";
  {
    Recorder recorder(ReadRecorderSettings(profile, std::nullopt, false, std::nullopt), nullptr);
    recorder.Append(Reset("COM3"));
    recorder.Append(Reset("COM4"));
  }
  ResultsQuery query;
  query.device = "COM4";
  ASSERT_TRUE(ReadRecords(profile, query, &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].device, "COM4");
}

TEST(Recorder, OffRecordsNothingAndSaysNothing) {
  test::TempDir dir;
  const std::string path = dir / "results.sqlite";
  std::vector<std::string> notices;
  {
    Recorder recorder({false, path, "st"},
                      [&](const std::string& text) { notices.push_back(text); });
    recorder.Append(Reset("COM3"));
  }
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qel::results
