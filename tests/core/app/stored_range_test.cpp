/*
 * Checks that a Profile names each stored value outside StoredRange's rules once through its range
 * reporter and returns the caller's default for it, while values in range read back unchanged with
 * no report. Each case writes raw text with WriteProfileStringA, reads it back with GetProfileIntA
 * or GetProfileStringA, and counts the texts passed to the reporter set by SetRangeReporter. A
 * report can come from a read, from SetRangeReporter itself for a bad value read earlier, or from
 * CheckStoredValues.
 */
#include "core/app/stored_range.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"

namespace qel {
namespace {

// One stored entry: the section and key, which are views of profile_keys constants or literals
// that outlive the table, and the raw text written as the value.
struct Stored {
  std::string_view section;
  std::string_view key;
  std::string value;
};

// Values a hand edit or a damaged file leaves behind: each is named once and
// the reader gets its own default.
TEST(StoredRange, OutOfRangeValuesAreNamedOnceAndGiveTheDefault) {
  // The values cover overflow past int ("99999999999"), trailing text ("2x"), a decimal ("1.0"),
  // an empty string and words such as "yes". Amount reads 15 and 0 as stored in the in-range test
  // below, so 16 and -1 lie just outside.
  const Stored bad[] = {
      {keys::kFiles, keys::kAmount, "2147483647"},
      {keys::kFiles, keys::kAmount, "1000000"},
      {keys::kFiles, keys::kAmount, "16"},
      {keys::kFiles, keys::kAmount, "-1"},
      {keys::kTermi, keys::kComPort, "999"},
      {keys::kTermi, keys::kComPort, "0"},
      {keys::kTermi, keys::kComPort, "8"},
      {keys::kTermi, keys::kComPort, "2x"},
      {keys::kTermi, keys::kComPort, "99999999999"},
      {keys::kTermi, keys::kOutBufSize, "65536"},
      {keys::kTermi, keys::kSecureDownload, "2"},
      {keys::kTermi, keys::kCmdOutput, "yes"},
      {keys::kView, keys::kLocalEcho, "-2"},
      {keys::kView, keys::kBinaryOutput, ""},
      {keys::kView, keys::kAnsiOff, "1.0"},
      {keys::kView, keys::kCatchKeyb, "7"},
      {keys::kView, keys::kViewError, "on"},
      {keys::kUpLoad, keys::kViewCursor, "3"},
      {keys::kUpLoad, keys::kReset, "-5"},
      {keys::kUpLoad, keys::kInvertBW, "2"},
      {keys::kUpLoad, keys::kPalette, "3"},
      {keys::kUpLoad, keys::kSafeBMP, "on"},
      {keys::kUpLoad, keys::kStartWindow, "65536"},
      {keys::kUpLoad, keys::kEndWindow, "-1"},
      {keys::kFont, keys::kStrikeout, "x"},
      {keys::kGeneral, keys::kToolTips, "99999999999"},
  };
  for (const Stored& s : bad) {
    SCOPED_TRACE(std::string(s.key) + "=" + s.value);
    // A fresh Profile for each case, so a report left over from an earlier case cannot count here.
    Profile p;
    std::vector<std::string> reports;
    p.SetRangeReporter([&](const std::string& text) { reports.push_back(text); });
    p.WriteProfileStringA(s.section, s.key, s.value);
    // Two reads with two defaults (77, then 78) show that each read returns the default passed to
    // it, not one kept from the first read. The single report asserted next shows that the second
    // read adds none.
    EXPECT_EQ(p.GetProfileIntA(s.section, s.key, 77), 77);
    EXPECT_EQ(p.GetProfileIntA(s.section, s.key, 78), 78);
    ASSERT_EQ(reports.size(), 1u);
    // The value must appear in the form "[section] key=value " with its trailing space, so a
    // report about a longer value cannot match by prefix.
    const std::string named =
        "[" + std::string(s.section) + "] " + std::string(s.key) + "=" + s.value + " ";
    EXPECT_NE(reports[0].find(named), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("The default is used instead."), std::string::npos) << reports[0];
  }
}

// Text values: "9600,x,8,1" and "9600,n,9,1" each differ from the accepted "9600,n,8,1" in one
// field only, and the 20-character reset string is one longer than the 19 that the in-range test
// accepts.
TEST(StoredRange, OutOfRangeTextsAreNamedOnceAndGiveTheDefault) {
  const Stored bad[] = {
      {keys::kTermi, keys::kPortSettings, "abc"},
      {keys::kTermi, keys::kPortSettings, "9600,x,8,1"},
      {keys::kTermi, keys::kPortSettings, "9600,n,9,1"},
      {keys::kTermi, keys::kPortSettings, "2147483647,n,8,1"},
      {keys::kTermi, keys::kPortSettings, ""},
      {keys::kTermi, keys::kResetStr, std::string(20, '5')},
  };
  for (const Stored& s : bad) {
    SCOPED_TRACE(std::string(s.key) + "=" + s.value);
    Profile p;
    std::vector<std::string> reports;
    p.SetRangeReporter([&](const std::string& text) { reports.push_back(text); });
    p.WriteProfileStringA(s.section, s.key, s.value);
    EXPECT_EQ(p.GetProfileStringA(s.section, s.key, "dflt"), "dflt");
    EXPECT_EQ(p.GetProfileStringA(s.section, s.key, "other"), "other");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[" + std::string(s.section) + "] " + std::string(s.key) + "="),
              std::string::npos)
        << reports[0];
  }
}

// Good values must pass StoredRange::Check with an empty result and read back as text exactly as
// stored, padding in " 3 " included. A CheckStoredValues after the read must stay silent.
TEST(StoredRange, ValuesInRangeReadAsStoredWithoutAWord) {
  const Stored good[] = {
      {keys::kFiles, keys::kAmount, "15"},
      {keys::kFiles, keys::kAmount, "0"},
      {keys::kTermi, keys::kComPort, "7"},
      {keys::kTermi, keys::kComPort, " 3 "},
      {keys::kTermi, keys::kPortSettings, "9600,n,8,1"},
      {keys::kTermi, keys::kPortSettings, "115200,E,7,2"},
      {keys::kTermi, keys::kPortSettings, "4000000,N,8,1"},
      {keys::kTermi, keys::kResetStr, std::string(19, '5')},
      {keys::kTermi, keys::kResetStr, ""},
      {keys::kView, keys::kLocalEcho, "-1"},
      {keys::kUpLoad, keys::kPalette, "2"},
      {keys::kUpLoad, keys::kEndWindow, "65535"},
      {keys::kFont, keys::kUnderline, "5"},  // flags: any non-zero number is on
      {keys::kGeneral, keys::kColor, "-1"},
      {keys::kFont, keys::kStyle, "Bold Italic"},
      {keys::kFrame, keys::kLeft, "-1"},     // no rule: placement checks its own
      {"Test", "Value", "anything at all"},  // unknown keys take anything
  };
  for (const Stored& s : good) {
    SCOPED_TRACE(std::string(s.key) + "=" + s.value);
    EXPECT_EQ(StoredRange::Check(s.section, s.key, s.value), "");
    Profile p;
    std::vector<std::string> reports;
    p.SetRangeReporter([&](const std::string& text) { reports.push_back(text); });
    p.WriteProfileStringA(s.section, s.key, s.value);
    EXPECT_EQ(p.GetProfileStringA(s.section, s.key, "dflt"), s.value);
    p.CheckStoredValues();
    // gtest streams the message only when the check fails, so reports[0] is read only when reports
    // is not empty.
    EXPECT_TRUE(reports.empty()) << reports[0];
  }
}

// The check at start names every bad value, including those read before a
// reporter was there; a changed value is news again, a repeated one is not.
TEST(StoredRange, TheStartCheckNamesEveryValueAndEachOnlyOnce) {
  // Palette=9 is read before a reporter exists. SetRangeReporter then names it at once, which
  // gives the first report. The two CheckStoredValues calls add comport and ResetStr and nothing
  // more, and SafeBMP=1 gives no report.
  Profile p;
  p.WriteProfileStringA("termi", "comport", "999");
  p.WriteProfileStringA(keys::kTermi, keys::kResetStr, std::string(500, 'R'));
  p.WriteProfileStringA(keys::kUpLoad, keys::kPalette, "9");
  p.WriteProfileStringA(keys::kUpLoad, keys::kSafeBMP, "1");
  EXPECT_EQ(p.GetProfileIntA(keys::kUpLoad, keys::kPalette, 2), 2);  // before any reporter
  std::vector<std::string> reports;
  p.SetRangeReporter([&](const std::string& text) { reports.push_back(text); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("[UpLoad] Palette=9 "), std::string::npos) << reports[0];
  p.CheckStoredValues();
  p.CheckStoredValues();
  // Three reports: Palette from the reporter's start, then comport and ResetStr from the first
  // check. The second check repeats none of them.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[1].find("[termi] comport=999 "), std::string::npos) << reports[1];
  // A long value is cut in the message, with its length.
  EXPECT_NE(reports[2].find("=" + std::string(40, 'R') + "... (500 characters)"), std::string::npos)
      << reports[2];
  // Only the first 40 characters of the value appear; a run of 41 would mean the cut failed.
  EXPECT_EQ(reports[2].find(std::string(41, 'R')), std::string::npos);
  // A changed value under an already named key gives a new report on its next read.
  p.WriteProfileStringA(keys::kUpLoad, keys::kPalette, "10");
  EXPECT_EQ(p.GetProfileIntA(keys::kUpLoad, keys::kPalette, 2), 2);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_NE(reports[3].find("Palette=10 "), std::string::npos) << reports[3];
}

TEST(StoredRange, ControlCharactersAreShownEscaped) {
  Profile p;
  std::vector<std::string> reports;
  p.SetRangeReporter([&](const std::string& text) { reports.push_back(text); });
  p.WriteProfileStringA(keys::kTermi, keys::kPortSettings, std::string("96\x1b[2J00"));
  EXPECT_EQ(p.GetProfileStringA(keys::kTermi, keys::kPortSettings, "9600,n,8,1"), "9600,n,8,1");
  ASSERT_EQ(reports.size(), 1u);
  // The escape byte appears as the four characters \x1B. The printable bytes around it stay as
  // they were written.
  EXPECT_NE(reports[0].find("PortSettings=96\\x1B[2J00 "), std::string::npos) << reports[0];
}

// The channel reads "AnsiOff" on whatever thread sends while the GUI thread
// reads too: a bad value is still named once.
TEST(StoredRange, ReadersOnManyThreadsNameABadValueOnce) {
  // Four threads read the bad AnsiOff value 200 times each, 800 reads in all. Every read must
  // return -1 and the reporter must be called once. The counter is atomic because any reader
  // thread may call the reporter.
  Profile p;
  std::atomic<int> reports{0};
  p.SetRangeReporter([&](const std::string&) { ++reports; });
  p.WriteProfileStringA(keys::kView, keys::kAnsiOff, "5");
  std::vector<std::thread> readers;
  std::atomic<bool> allDefault{true};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (p.GetProfileIntA(keys::kView, keys::kAnsiOff, -1) != -1) allDefault = false;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_TRUE(allDefault);
  EXPECT_EQ(reports.load(), 1);
}

}  // namespace
}  // namespace qel
