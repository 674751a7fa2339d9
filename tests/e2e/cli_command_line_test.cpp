/*
 * Runs qelterm-cli as a child process through CliProcess and RunWithBrokenStdout, then checks its
 * exit status and what it wrote to stdout and stderr. A refused command line must end with status
 * 2, a "qelterm-cli: " prefix, the reason and a pointer to --help, with stdout left empty.
 * Profiles written into a fresh mkdtemp folder show that unusable settings are named on stderr,
 * left unchanged on disk, and give way to explicit options or to the defaults. A result the
 * program cannot write to stdout must turn a run that would have succeeded into status 1.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/cli_process.h"

namespace qel {
namespace {

using testing::CliProcess;
using testing::RunWithBrokenStdout;

// Each case is a command line the parser must refuse; message is only a part of stderr, so a case
// such as "--port=0" pins just the range part of the sentence and not the whole wording.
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
      // Window numbers are unsigned 16-bit.
      {{"upload", "--to", "65536"}, "option '--to' expects a number from 0 to 65535"},
      {{"reset", "--reset-string", "0123456789012345678"}, "1 to 18 characters"},
      {{"reset", "--timeout", "-1"}, "option '--timeout' expects a number"},
      {{"term", "--invert"}, "option '--invert' does not apply to 'term'"},
      {{"ports", "--timeout", "5"}, "option '--timeout' does not apply to 'ports'"},
      {{"ports", "extra"}, "'ports' takes no argument 'extra'"},
      {{"term", "--escape", "^1"}, "option '--escape' expects a control key such as ^T"},
      {{"term", "--escape", "^["}, "option '--escape' cannot be Esc ('^['): Esc starts the code"},
      {{"term", "--escape=C-["}, "option '--escape' cannot be Esc ('C-[')"},
      {{"term", "--map", "crlf,nlcr"}, "option '--map': unknown map 'nlcr'"},
      {{"term", "--echo", "--no-echo"}, "--echo and --no-echo cannot be used together"},
      {{"term", "--log", ""}, "option '--log' needs a file name"},
      {{"load", "a.bin", "--reconnect"}, "option '--reconnect' does not apply to 'load'"},
      {{"run"}, "'run' needs a script file"},
      {{"run", "--script", "a.lua"}, "option '--script' does not apply to 'run'"},
      {{"load", "a.bin", "--script", "a.lua"}, "option '--script' does not apply to 'load'"},
      {{"term", "--script", ""}, "option '--script' needs a file name"},
      // A serial server's address is checked before anything is opened.
      {{"--device", "tcp://host", "term"},
       "tcp://host: not a valid network address: the port number is missing"},
      {{"--device", "rfc2217://:0", "reset"},
       "rfc2217://:0: not a valid network address: the host name is missing"},
      {{"--device", "tcp://h:99999", "load", "a.bin"},
       "tcp://h:99999: not a valid network address: the port must be a number from 1 to 65535"},
      {{"--device", "/dev/null", "--device", "RFC2217://[::1:7", "erase"},
       "RFC2217://[::1:7: not a valid network address: the IPv6 address has no closing ']'"},
      {{"--device", "tcp://::1:7", "upload"}, "an IPv6 address must be written in brackets"},
      {{"--watch", "tcp://127.0.0.1:7*", "load", "a.bin"},
       "option '--watch' waits for serial devices to appear, not for 'tcp://127.0.0.1:7*'"},
      // Many boards: only the service commands and run take them.
      {{"--device", "/dev/null", "--device", "/dev/zero", "upload"},
       "several --device options work with erase, load, erase-load, reset and run, not 'upload'"},
      {{"--watch", "/dev/ttyUSB*", "term"},
       "--watch works with erase, load, erase-load, reset and run, not 'term'"},
      {{"--report", "r.json", "ports"},
       "--report works with erase, load, erase-load, reset and run, not 'ports'"},
      {{"--watch-count", "2", "load", "a.bin"}, "--watch-count needs --watch"},
      {{"--watch", "/dev/ttyUSB*", "--port", "2", "load", "a.bin"},
       "--watch and --device or --port cannot be used together"},
      {{"--device", "/dev/null", "--device=/dev/null", "reset"},
       "the device '/dev/null' is given twice"},
      {{"upload", "--cursor=1"}, "option '--cursor' takes no value"},
  };
  for (const Case& c : cases) {
    CliProcess cli(c.args);
    ASSERT_TRUE(cli.Started());
    // Streaming the expected message on failure names the case, since the loop has no
    // SCOPED_TRACE.
    EXPECT_EQ(cli.Wait(), 2) << c.message;
    // rfind with position 0 is a prefix test: it returns 0 only when stderr starts with
    // "qelterm-cli: ".
    EXPECT_EQ(cli.Err().rfind("qelterm-cli: ", 0), 0u) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message), std::string::npos)
        << "expected '" << c.message << "' in:\n"
        << cli.Err();
    // Every usage error, whatever its reason, also points the user at --help.
    EXPECT_NE(cli.Err().find("Try 'qelterm-cli --help'."), std::string::npos);
    // Usage errors go to stderr only; nothing at all may reach stdout.
    EXPECT_EQ(cli.Out(), "");
  }
}

// A profile the program cannot use never stops an explicit choice: a broken
// COM port number is named and gives way to --device, and a profile that is
// no bounded regular file is named, then the defaults are used.
TEST(CliCommandLine, ABadProfileDoesNotBlockAnExplicitDevice) {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; afterwards it
  // holds the path of the created folder.
  char pattern[] = "/tmp/qelcli.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string badPort = dir + "/comport0.ini";
  { std::ofstream(badPort) << "[Termi]\nComPort=0\n"; }
  // All four cases expect status 0: the bad profile is reported, but "ports" needs no board and
  // the erases run on the explicit --device.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // expected in stderr; empty: stderr stays empty
  } cases[] = {
      {{"--profile", badPort, "ports"}, "qelterm-cli: The setting [Termi] ComPort=0 in '"},
      {{"--profile", badPort, "--device", "demo", "erase", "--length", "1024"},
       "qelterm-cli: The setting [Termi] ComPort=0 in '"},
      {{"--profile", "/dev/zero", "ports"}, "qelterm-cli: The settings file '/dev/zero' is not"},
      {{"--profile", dir, "--device", "demo", "erase", "--length", "1024"},
       "qelterm-cli: The settings file '" + dir + "' is not a regular file"},
  };
  for (const Case& c : cases) {
    // args[1] is the profile path and the last argument is the command or its length, which
    // together tell the four cases apart.
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    CliProcess cli(c.args);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    if (c.err.empty()) {
      EXPECT_EQ(cli.Err().find("qelterm-cli:"), std::string::npos) << cli.Err();
    } else {
      // A prefix match rather than a search: the note about the profile must be the very first
      // thing on stderr.
      EXPECT_EQ(cli.Err().rfind(c.err, 0), 0u) << cli.Err();
    }
  }
  // Read back after all four runs, so a program that rewrote the bad profile, for example
  // replacing ComPort=0 with a default, would fail here.
  std::ifstream in(badPort);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Termi]\nComPort=0\n");
  std::filesystem::remove_all(dir);
}

// A result that cannot be written is a failure: status 1 and a message that
// names stdout and the reason; nothing written, nothing to fail.
TEST(CliCommandLine, AFailedWriteToStdoutFailsTheRun) {
  char pattern[] = "/tmp/qelcli.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The path lies in the fresh folder and the test never creates the file.
  const std::string profile = dir + "/qelterm.ini";
  struct Case {
    std::vector<std::string> args;
    // true closes the child's stdout, giving "Bad file descriptor"; false, labelled /dev/full by
    // the trace below, gives "No space left on device".
    bool closed;
    int status;
    std::string message;  // empty: stderr stays empty
  } cases[] = {
      {{"--version"}, false, 1, "writing to stdout failed: No space left on device"},
      {{"--help"}, false, 1, "writing to stdout failed: No space left on device"},
      {{"--profile", profile, "ports"},
       false,
       1,
       "writing to stdout failed: No space left on device"},
      {{"--version"}, true, 1, "writing to stdout failed: Bad file descriptor"},
      // The result of a flash command ("Erase successful") goes to stdout.
      {{"--profile", profile, "--device", "demo", "erase", "--length", "1024"},
       false,
       1,
       "writing to stdout failed: No space left on device"},
      {{"--profile", profile, "--device", "demo", "--quiet", "erase", "--length", "1024"},
       true,
       1,
       "writing to stdout failed: Bad file descriptor"},
      // The board's text in the terminal from a pipe (the demo board's banner).
      {{"--profile", profile, "--device", "demo", "term"},
       false,
       1,
       "writing to stdout failed: No space left on device"},
      // A usage error keeps its own status.
      {{"frobnicate"}, false, 2, "unknown command"},
  };
  // The trace pairs the last argument with the kind of broken stdout, because "--version" appears
  // both with a closed stdout and with /dev/full.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.closed ? " closed" : " /dev/full"));
    std::string err;
    // RunWithBrokenStdout returns the exit status and fills err with the child's stderr.
    EXPECT_EQ(RunWithBrokenStdout(c.args, c.closed, &err), c.status) << err;
    EXPECT_NE(err.find("qelterm-cli: " + c.message), std::string::npos) << err;
  }
  std::filesystem::remove_all(dir);
}

// Values the profile cannot use are named once each on stderr, the file is
// left as it was, and the command runs on the defaults.
TEST(CliCommandLine, OutOfRangeProfileValuesAreNamedAndTheDefaultsUsed) {
  char pattern[] = "/tmp/qelcli.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = dir + "/bad.ini";
  // Four values the program cannot use: ComPort 999 is above the 1 to 255 range, PortSettings has
  // a non-numeric field, ResetStr has 500 characters against the limit of 18, and Amount is
  // 2147483647, the largest 32-bit signed value.
  const std::string text =
      "[Termi]\nComPort=999\nPortSettings=9600,x,8,1\nResetStr=" + std::string(500, '5') +
      "\n[Files]\nAmount=2147483647\n";
  { std::ofstream(path) << text; }
  // The recent-file list is empty, not four thousand million entries long.
  CliProcess cli({"--profile", path, "--device", "demo", "erase"});
  ASSERT_TRUE(cli.Started());
  // Without --length or a file, the erase falls back to the recent-file list; once Amount is
  // refused, that list is empty, so there is nothing to size the erase by and the run ends as bad
  // input.
  EXPECT_EQ(cli.Wait(), 2) << cli.Err();  // no file to erase over: bad input
  EXPECT_NE(cli.Err().find("No file to download!"), std::string::npos) << cli.Err();
  // Each pattern ends in a space or in the start of the long string, so that "ComPort=999 " cannot
  // match as part of some longer text.
  for (const char* named : {"[Termi] ComPort=999 ", "[Termi] PortSettings=9600,x,8,1 ",
                            "[Termi] ResetStr=5555", "[Files] Amount=2147483647 "}) {
    const size_t at = cli.Err().find(named);
    EXPECT_NE(at, std::string::npos) << named << "\n" << cli.Err();
    // Searching again from at + 1 finds only a second report of the same value, which would mean
    // the value was named twice.
    EXPECT_EQ(cli.Err().find(named, at + 1), std::string::npos) << named << " twice";
  }
  std::ifstream in(path);
  // The file's text must match byte for byte what was written: the refused values are not replaced
  // on disk.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  std::filesystem::remove_all(dir);
}

// Both requests succeed with status 0 and print to stdout, unlike the usage errors above, which
// print to stderr.
TEST(CliCommandLine, HelpAndVersionGoToStdout) {
  CliProcess help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("Usage: qelterm-cli"), std::string::npos);
  // "erase-load FILE" checks that the help text lists the commands, not just the usage line.
  EXPECT_NE(help.Out().find("erase-load FILE"), std::string::npos);
  CliProcess version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  // The version line must begin with the program name and a space.
  EXPECT_EQ(version.Out().rfind("qelterm-cli ", 0), 0u) << version.Out();
}

}  // namespace
}  // namespace qel
