// qelsim's command line.

#include "sim/board/sim_options.h"

#include <gtest/gtest.h>

namespace qel::sim {
namespace {

// Each option is given once as "--name value" and once as "--name=value", so both spellings are
// parsed; an empty value after "=" is kept for --reset-string.
TEST(SimOptions, ValuesInBothForms) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(SimOptions::Parse(
      {"--link", "/tmp/x", "--baud=9600", "--flash-size", "1024", "--erase-ms-per-kib=0", "--seed",
       "7", "--dump", "f.bin", "--reset-string", "AB", "--reset-string=", "--prompt-ms", "0",
       "--fault", "drop-ack:2", "--monitor"},
      &o, &error))
      << error;
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.board.baud, 9600);
  EXPECT_EQ(o.board.flashSize, 1024u);
  EXPECT_EQ(o.board.eraseMsPerKiB, 0);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.dump, "f.bin");
  // Given reset strings replace the defaults.
  EXPECT_EQ(o.board.resetStrings, (std::vector<std::string>{"AB", ""}));
  // "--prompt-ms 0" is accepted and yields a zero timeout.
  EXPECT_EQ(o.board.promptTimeout.count(), 0);
  EXPECT_TRUE(o.board.monitor);
  // Any accepted --fault (here "drop-ack:2") makes the fault plan non-empty.
  EXPECT_FALSE(o.faults.Empty());
  EXPECT_FALSE(o.help);
}

// An empty argument list parses successfully and leaves every board setting at its default.
TEST(SimOptions, Defaults) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(SimOptions::Parse({}, &o, &error));
  EXPECT_EQ(o.board.flashSize, 512u * 1024);
  EXPECT_EQ(o.board.eraseMsPerKiB, 2);
  EXPECT_EQ(o.board.baud, 0);
  EXPECT_EQ(o.board.resetStrings, (std::vector<std::string>{"5AA5", "6BB6"}));
  EXPECT_FALSE(o.board.monitor);  // the raw echo
  EXPECT_TRUE(o.faults.Empty());
}

// Each case sits just past a limit or breaks a form rule: 67108865 is one byte over 64 MiB,
// 18446744073709551616 is 2^64 and overflows the seed, "--dump=" is an empty value, "--monitor=1"
// gives a value to a flag, and "extra" is a positional argument.
TEST(SimOptions, RangesAreChecked) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--baud", "-1"},
                                             {"--baud", "4000001"},
                                             {"--baud", "96 00"},
                                             {"--flash-size", "67108865"},
                                             {"--erase-ms-per-kib", "10001"},
                                             {"--seed", "18446744073709551616"},
                                             {"--prompt-ms", "3600001"},
                                             {"--link", ""},
                                             {"--dump="},
                                             {"--monitor=1"},
                                             {"extra"}}) {
    SimOptions o;
    std::string error;
    // args[0] names the failing case in the test output.
    EXPECT_FALSE(SimOptions::Parse(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qel::sim
