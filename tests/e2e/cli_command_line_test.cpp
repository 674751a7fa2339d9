#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/cli_process.h"

namespace qel {
namespace {

using testing::CliProcess;

TEST(CliCommandLine, BadUsageExitsWithStatus2AndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--bogus", "term"}, "unknown option '--bogus'"},
      {{"--flow", "7", "term"}, "option '--flow' expects a number from 0 to 3, not '7'"},
      {{"--port", "x", "term"}, "option '--port' expects a number from 1 to 255, not 'x'"},
      {{"--port=0", "term"}, "expects a number from 1 to 255"},
      {{"--port", "2", "--device", "/dev/null", "term"}, "cannot be used together"},
      {{"term", "--port"}, "option '--port' needs a value"},
      {{"--settings", "9600,x,8,1", "term"}, "invalid port settings '9600,x,8,1'"},
      {{"--yes=1", "term"}, "option '--yes' takes no value"},
      {{"load"}, "'load' needs exactly one file"},
      {{"load", "a.bin", "b.bin"}, "'load' needs exactly one file"},
      {{"load", "a.bin", "--secure", "--no-secure"}, "cannot be used together"},
      {{"erase", "--length", "0x", "x"}, "option '--length' expects a number"},
      {{"erase", "--length", "16", "file.bin"}, "either --length or a file"},
      {{"erase", "--length", "0"}, "option '--length' expects a number from 1 to"},
      {{"erase", "--length", "-5"}, "option '--length' expects a number from 1 to"},
      {{"upload", "--from", "5", "--to", "2"}, "--from must not be above --to"},
      {{"upload", "--palette", "3"}, "option '--palette' expects a number from 0 to 2"},
      {{"reset", "--reset-string", "01234567890123456789"}, "1 to 19 characters"},
      {{"reset", "--timeout", "-1"}, "option '--timeout' expects a number"},
      {{"term", "--invert"}, "option '--invert' does not apply to 'term'"},
      {{"erase", "--timeout", "5"}, "option '--timeout' does not apply to 'erase'"},
      {{"ports", "extra"}, "'ports' takes no argument 'extra'"},
      {{"term", "--escape", "^1"}, "option '--escape' expects a control key such as ^T"},
      {{"term", "--map", "crlf,nlcr"}, "option '--map': unknown map 'nlcr'"},
      {{"term", "--echo", "--no-echo"}, "--echo and --no-echo cannot be used together"},
      {{"term", "--log", ""}, "option '--log' needs a file name"},
      {{"load", "a.bin", "--reconnect"}, "option '--reconnect' does not apply to 'load'"},
  };
  for (const Case& c : cases) {
    CliProcess cli(c.args);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), 2) << c.message;
    EXPECT_EQ(cli.Err().rfind("qelterm-cli: ", 0), 0u) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message), std::string::npos)
        << "expected '" << c.message << "' in:\n"
        << cli.Err();
    EXPECT_NE(cli.Err().find("Try 'qelterm-cli --help'."), std::string::npos);
    EXPECT_EQ(cli.Out(), "");
  }
}

TEST(CliCommandLine, HelpAndVersionGoToStdout) {
  CliProcess help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("Usage: qelterm-cli"), std::string::npos);
  EXPECT_NE(help.Out().find("erase-load FILE"), std::string::npos);
  CliProcess version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out().rfind("qelterm-cli ", 0), 0u) << version.Out();
}

}  // namespace
}  // namespace qel
