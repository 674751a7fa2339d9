// qelterm-cli run and term --script, end to end: Lua scripts against qelsim
// on a pseudo-terminal (its flash dumped when it stops) and the demo board.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli_process.h"
#include "tests/support/pty.h"
#include "tests/support/qelsim_test.h"

#ifdef QEL_HAVE_LUA

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;

// A plain substring test. An empty part is always found, so the cases below that leave err or out
// empty check nothing on that stream.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The fixture builds on QelsimTest, named "qelscript". It reads dir_, profile_ and device_ from
// that base: the scratch folder, the CLI profile and the simulated board's port.
class CliScript : public test::QelsimTest {
 protected:
  CliScript() : QelsimTest("qelscript") {}

  // The temporary ofstream is closed at the end of its statement, so the file is complete on disk
  // before its path is handed to the CLI. An existing file of the same name is overwritten.
  std::string Script(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  // The profile and device options go before the subcommand, so the CLI parses them as its own.
  // Everything in rest follows, and whatever comes after a script path is passed to the script,
  // not to the CLI.
  std::vector<std::string> Args(const std::string& device, std::vector<std::string> rest) {
    std::vector<std::string> args = {"--profile", profile_, "--device", device};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

TEST_F(CliScript, ScriptsTalkToTheBoardAndEndWithTheirStatus) {
  StartBoard();
  // The cases show the exit statuses: 0 when the script ends, 1 for a runtime error or an uncaught
  // failed call, 2 for a syntax error, and the value given to qel.exit or os.exit otherwise.
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> args;
    int status;
    std::string err;  // a line stderr must hold ("SCRIPT" stands for the path)
    std::string out;  // a text stdout must hold
  } cases[] = {
      {"dialogue",
       "assert(qel.expect('QEL%-Nx simulated board', 5), 'no banner')\n"
       "qel.sendline('user admin')\n"
       "local who = qel.expect('user (%a+)', 5)\n"
       "if who ~= 'admin' then qel.exit(10) end\n"
       "qel.sendline('password secret')\n"
       "local s, e = qel.expect('password (%a+)')\n"
       "if s ~= 'secret' then qel.exit(11) end\n"
       "qel.log('logged in', who)\n",
       {},
       0,
       "[SCRIPT] logged in\tadmin",
       "user admin"},
      {"pattern list and time-out",
       "qel.sendline('3 apples')\n"
       "local i, n = qel.expect({'pears', '(%d+) apples'}, 5)\n"
       "if i ~= 2 or n ~= '3' then qel.exit(10) end\n"
       "local a, b = qel.expect('never', 0.2)\n"
       "if a ~= nil or b ~= 'timeout' then qel.exit(11) end\n"
       "local r, why = qel.read(0.2)\n"
       "qel.sendline('xyz')\n"
       "local got = qel.read(5)\n"
       "if not got or not got:find('x') then qel.exit(12) end\n",
       {},
       0,
       "",
       "3 apples"},
      {"a runtime error names its line",
       "local x = 1\n\nerror('boom')\n",
       {},
       1,
       "SCRIPT:3: boom",
       ""},
      {"a syntax error names its line", "qel.log('a')\nlocal = 2\n", {}, 2, "SCRIPT:2:", ""},
      {"a failed call not caught",
       "qel.send('a')\nqel.settings('bogus')\n",
       {},
       1,
       "SCRIPT:2: invalid port settings 'bogus'",
       ""},
      {"a bad pattern", "qel.expect('(', 1)\n", {}, 1, "SCRIPT:1: bad pattern '('", ""},
      {"qel.exit", "qel.exit(4)\nqel.log('after')\n", {}, 4, "", ""},
      {"os.exit through the same path", "pcall(os.exit, 6)\nqel.log('after')\n", {}, 6, "", ""},
      {"os.exit(true)", "os.exit(true)\n", {}, 0, "", ""},
      {"a caught cancel does not go on", "pcall(qel.exit, 7)\nwhile true do end\n", {}, 7, "", ""},
      {"arg as the standalone interpreter",
       "local n = select('#', ...)\n"
       "if n ~= 2 or arg[1] ~= 'a' or arg[2] ~= 'b c' or arg[0] ~= 'SCRIPT' then qel.exit(9) end\n"
       "if (...) ~= 'a' then qel.exit(8) end\n",
       {"a", "b c"},
       0,
       "",
       ""},
      {"upload, break and new settings",
       "assert(qel.upload{from = 0, to = 0, out = arg[1]})\n"
       "qel.sendbreak()\n"
       "qel.settings('57600,n,8,1')\n"
       "qel.sendline('still here')\n"
       "assert(qel.expect('still here'))\n",
       {"UPLOAD"},
       0,
       "shot000.bmp",
       "still here"},
      {"options after the script are its own",
       "if arg[1] ~= '--yes' then qel.exit(9) end\n",
       {"--yes"},
       0,
       "",
       ""},
  };
  // Each case gets its own file, case0.lua, case1.lua and so on, so a script never rewrites one
  // that an earlier run has just used.
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "case" + std::to_string(n++) + ".lua";
    std::string text = c.script;
    // Every SCRIPT inside the script text becomes the script's full path. This lets the arg case
    // compare arg[0] with the path the CLI was given. Each search starts again from the beginning
    // of the text.
    for (size_t at; (at = text.find("SCRIPT")) != std::string::npos;) {
      text.replace(at, 6, (dir_ / file).string());
    }
    const std::string path = Script(file, text);
    // Only the file name is kept here. qel.log prefixes its lines with it in brackets, while error
    // messages use the full path.
    const std::string name = fs::path(path).filename().string();
    std::vector<std::string> rest = {"run", path};
    for (const std::string& a : c.args) {
      // UPLOAD is replaced with dir_/shot.bmp. The upload case expects stderr to name shot000.bmp,
      // so the file written is not named exactly as given.
      rest.push_back(a == "UPLOAD" ? (dir_ / "shot.bmp").string() : a);
    }
    CliProcess cli(Args(device_, rest));
    // The stderr text is attached so a wrong status shows the script's own messages.
    EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
    std::string err = c.err;
    // The bracketed form is checked first; otherwise the bare SCRIPT inside "[SCRIPT]" would be
    // replaced with the whole path. For example, in case 0, "[SCRIPT] logged in\tadmin" becomes
    // "[case0.lua] logged in\tadmin". In case 2, "SCRIPT:3: boom" becomes the path followed by
    // ":3: boom".
    if (size_t at = err.find("[SCRIPT]"); at != std::string::npos) {
      err.replace(at, 8, "[" + name + "]");
    } else if (size_t at2 = err.find("SCRIPT"); at2 != std::string::npos) {
      err.replace(at2, 6, path);
    }
    EXPECT_TRUE(Contains(cli.Err(), err)) << cli.Err();
    EXPECT_TRUE(Contains(cli.Out(), c.out)) << cli.Out();
    // Several scripts log 'after' once they have called an exit. Its absence shows that neither
    // pcall nor any code after the exit kept the script running.
    EXPECT_FALSE(Contains(cli.Err(), "after")) << cli.Err();
  }
}

// /dev/null/none cannot be opened as a device. Status 2 and the script's name on stderr show that
// the script file is checked before the port is opened.
TEST_F(CliScript, AMissingScriptIsNamedAndThePortLeftAlone) {
  const std::string path = (dir_ / "nowhere.lua").string();
  CliProcess cli(Args("/dev/null/none", {"run", path}));
  EXPECT_EQ(cli.Wait(), 2);
  EXPECT_TRUE(Contains(cli.Err(), "cannot open script '" + path + "'")) << cli.Err();
}

TEST_F(CliScript, AFloodKeepsOnlyTheNewest64KiB) {
  StartBoard();
  // 200 KiB echoed without an expect: what read() returns is exactly the
  // bound and ends with the last line.
  const std::string path =
      Script("flood.lua",
             "local line = string.rep('x', 1000)\n"
             "for i = 1, 200 do qel.send(line .. i .. '\\n') qel.sleep(0) end\n"
             "qel.send('DONE\\n')\n"
             "qel.sleep(1)\n"
             "local t = qel.read(5)\n"
             "qel.log('kept', #t)\n"
             "if #t ~= 65536 then qel.exit(10) end\n"
             "if t:sub(-6) ~= 'DONE\\r\\n' then qel.exit(11) end\n");
  // The script sends 200 lines of about 1003 bytes each, roughly 200 KiB, and reads nothing until
  // the end. Its read must return exactly 65536 bytes, finishing with the echoed "DONE\r\n".
  CliProcess cli(Args(device_, {"--quiet", "run", path}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  // qel.log joins its arguments with a tab, which is where "kept\t65536" comes from.
  EXPECT_TRUE(Contains(cli.Err(), "kept\t65536")) << cli.Err();
}

TEST_F(CliScript, CtrlCStopsAWaitAtOnce) {
  StartBoard();
  // The third wait catches every error with pcall and loops again. Ending with status 3 shows that
  // the stop cannot be caught inside the script.
  const std::string cases[] = {"qel.expect('never', 600)", "qel.sleep(600)",
                               "while true do pcall(qel.expect, 'never', 600) end"};
  for (const std::string& wait : cases) {
    SCOPED_TRACE(wait);
    const std::string path = Script("wait.lua", "qel.log('waiting')\n" + wait + "\n");
    CliProcess cli(Args(device_, {"run", path}));
    // The signal is sent only once the script has logged, so it lands during the 600-second wait
    // rather than before the script starts.
    ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "waiting"); }))
        << cli.Err();
    const auto start = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 3) << cli.Err();
    // Ten seconds is far below the 600-second wait, so passing this check shows the wait was cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(Contains(cli.Err(), "stopped by Ctrl+C")) << cli.Err();
  }
  // The port was closed: the next script opens it and talks.
  const std::string path =
      Script("after.lua", "qel.sendline('again')\nassert(qel.expect('again'))\n");
  // A fresh process on the same device talks to the board, showing the stopped run released the
  // port.
  CliProcess next(Args(device_, {"run", path}));
  EXPECT_EQ(next.Wait(), 0) << next.Err();
}

TEST_F(CliScript, CtrlCCancelsAFlashOperationAndEndsTheScript) {
  // A slow erase: about 25 s for the whole flash.
  StartBoard({"--erase-ms-per-kib", "50"});
  // At 50 ms per KiB, this 600 KiB image takes about 30 s to erase, far longer than the signal
  // takes to arrive.
  std::ofstream(dir_ / "image.bin", std::ios::binary) << std::string(600 * 1024, 'A');
  const std::string path = Script("flash.lua",
                                  "qel.log('flashing')\n"
                                  "local ok, why = qel.erase_load(arg[1])\n"
                                  "qel.log('after', ok, why)\n");
  CliProcess cli(Args(device_, {"--yes", "run", path, (dir_ / "image.bin").string()}));
  // Waiting for the "Flash erase" progress text puts the Ctrl+C in the middle of the erase.
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "Flash erase"); }))
      << cli.Err();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "cancelled")) << cli.Err();
  // The 'after' log follows erase_load in the script, so its absence shows the cancel ended the
  // script instead of returning from the call.
  EXPECT_FALSE(Contains(cli.Err(), "[flash.lua] after")) << cli.Err();
}

TEST_F(CliScript, AFlashLoadFromAScriptIsInTheBoardsFlash) {
  StartBoard();
  // The fixed seed gives the same 20000 random bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string image(20000, '\0');
  for (char& b : image) b = static_cast<char>(rng());
  std::ofstream(dir_ / "image.bin", std::ios::binary) << image;
  // A failed load returns a false value and a reason instead of raising, which is why the script
  // can go on to exit 0. The find call passes 1, true for a plain-text search, because '.' in
  // "empty.bin" is a Lua pattern character.
  const std::string path = Script("load.lua",
                                  "assert(qel.erase_load(arg[1], {secure = false}))\n"
                                  "local ok, why = qel.load(arg[2])\n"
                                  "if ok or not why:find('missing.bin') then qel.exit(10) end\n"
                                  "ok, why = qel.erase_load(arg[3])\n"
                                  "if ok or not why:find('empty.bin: the file is empty', 1, true)"
                                  " then qel.exit(11) end\n");
  // This creates a zero-byte file, the case that erase_load must refuse.
  std::ofstream(dir_ / "empty.bin").close();
  CliProcess cli(Args(device_, {"--yes", "run", path, (dir_ / "image.bin").string(),
                                (dir_ / "missing.bin").string(), (dir_ / "empty.bin").string()}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  // StopBoard returns the flash that the board dumped when it stopped. The image must be found at
  // offset 0; any bytes past its end are not compared.
  const std::string flash = StopBoard();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(flash.compare(0, image.size(), image) == 0) << "the flash differs from the image";
}

// qel.restart() starts the board again and keeps the flash: the banner comes
// back, and the image loaded before is still in the flash afterwards.
TEST_F(CliScript, ARestartFromAScriptKeepsTheFlash) {
  StartBoard();
  // The returned string is treated as the bytes of image.bin and compared with the flash after the
  // restart.
  const std::string image = WriteImage("image.bin", 5000);
  const std::string path =
      Script("restart.lua",
             "assert(qel.erase_load(arg[1]))\n"
             "assert(qel.expect('QEL%-Nx simulated board', 10), 'no banner after the load')\n"
             "assert(qel.restart())\n"
             "assert(qel.expect('QEL%-Nx simulated board', 10), 'no banner after the restart')\n"
             "qel.log('restarted')\n");
  // The restart sits between two banner waits. A status of 0 means the banner came back, and the
  // flash check below shows the restart did not erase it.
  CliProcess cli(Args(device_, {"run", path, (dir_ / "image.bin").string()}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "[restart.lua] restarted")) << cli.Err();
  const std::string flash = StopBoard();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(flash.compare(0, image.size(), image) == 0) << "the flash differs from the image";
}

TEST_F(CliScript, TheManualsExamplesRun) {
  // The demo board switches its own power, so the reset needs no hand.
  std::ofstream(dir_ / "firmware.bin", std::ios::binary) << std::string(4096, 'F');
  // QEL_SOURCE_DIR is a build-time macro, so the examples run straight from the docs folder rather
  // than from copies.
  const std::string examples = std::string(QEL_SOURCE_DIR) + "/docs/examples/";
  {
    // On the demo device no StartBoard is needed. The single argument bob is the name the example
    // logs in with.
    CliProcess cli(Args("demo", {"run", examples + "login.lua", "bob"}));
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "[login.lua] logged in as bob")) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "[login.lua] temperature 21")) << cli.Err();
  }
  {
    CliProcess cli(Args("demo", {"--yes", "run", examples + "flash-and-check.lua",
                                 (dir_ / "firmware.bin").string()}));
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    // The board is restarted, not reset: the reset would erase the flash.
    EXPECT_TRUE(Contains(cli.Err(), "[flash-and-check.lua] loaded")) << cli.Err();
    // The example must not trigger a system reset, and its "back" message must still appear.
    EXPECT_FALSE(Contains(cli.Err(), "System reset")) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "[flash-and-check.lua] the board is back")) << cli.Err();
  }
  {
    // Without the file the example fails at its line with its message.
    CliProcess cli(Args("demo", {"run", examples + "flash-and-check.lua"}));
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "flash-and-check.lua:7: give the firmware file")) << cli.Err();
  }
}

TEST_F(CliScript, TheFlashExampleLeavesTheImageInTheFlash) {
  // The example checks the board after the load without a system reset,
  // which would erase the flash again.
  StartBoard();
  std::string image(8192, '\0');
  // Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, wrapping at i = 37 to 6. Because 7 is odd,
  // every 256 bytes cover all byte values.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(dir_ / "firmware.bin", std::ios::binary) << image;
  CliProcess cli(Args(
      device_, {"--yes", "run", std::string(QEL_SOURCE_DIR) + "/docs/examples/flash-and-check.lua",
                (dir_ / "firmware.bin").string()}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "[flash-and-check.lua] the board is back")) << cli.Err();
  // This checks the same example against the real simulated board, where the flash can be read
  // back after the run.
  const std::string flash = StopBoard();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(flash.compare(0, image.size(), image) == 0) << "the flash does not hold the image";
}

TEST_F(CliScript, AScriptThatIsNotARegularFileIsRefusedAtOnce) {
  // Named before the port is touched (the device does not exist), for run
  // and for term --script alike; a FIFO without a writer never holds it up.
  const std::string fifo = (dir_ / "fifo.lua").string();
  // A FIFO with no writer would block a plain open for reading. Refusing it promptly shows that
  // the type is checked before the file is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir.lua");
  const std::string folder = (dir_ / "dir.lua").string();
  struct Case {
    std::vector<std::string> command;
    std::string line;
  } cases[] = {
      {{"run", fifo}, "qelterm-cli: cannot run script '" + fifo + "': a FIFO, not a regular file"},
      {{"term", "--script", fifo},
       "qelterm-cli: cannot run script '" + fifo + "': a FIFO, not a regular file"},
      {{"run", folder},
       "qelterm-cli: cannot run script '" + folder + "': a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    // The device cannot exist, so status 2 and the message come from the script check alone. The
    // trace shows the subcommand only, so the two FIFO cases share a label.
    CliProcess cli(Args("/dev/null/none", c.command));
    // Closing stdin leaves term nothing to wait on from the keyboard.
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), c.line)) << cli.Err();
  }
}

TEST_F(CliScript, SigtermIsNamedAsWhatStoppedTheScript) {
  const std::string path = Script("wait.lua", "qel.log('waiting')\nqel.sleep(600)\n");
  CliProcess cli(Args("demo", {"run", path}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "waiting"); }))
      << cli.Err();
  // SIGTERM ends with the same status 3 as Ctrl+C. The message names SIGTERM, and nothing mentions
  // Ctrl+C.
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), path + ": stopped by SIGTERM (terminated by a signal)"))
      << cli.Err();
  EXPECT_FALSE(Contains(cli.Err(), "Ctrl+C")) << cli.Err();
}

TEST_F(CliScript, AScriptPastItsMemoryLimitEndsNamed) {
  const std::string path = Script(
      "big.lua", "local t = {}\nfor i = 1, 1000 do t[i] = string.rep('x', 1 << 20) .. i end\n");
  // --script-memory follows run, so it is an option of run. Each table entry holds about 1 MiB, so
  // the 16 MiB limit is reached after about 16 of the 1000 entries.
  CliProcess cli(Args("demo", {"run", "--script-memory", "16", path}));
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "qelterm-cli: " + path +
                                      ": not enough memory: the script reached its limit of "
                                      "16 MiB (--script-memory MB raises it)"))
      << cli.Err();
}

// A call into the Lua library that backtracks for minutes does not look at
// the stop: the first Ctrl+C asks, the second ends the program at once.
const char kStuck[] =
    "qel.log('in')\nstring.find(string.rep('a', 3000), string.rep('.-', 6) .. 'Z')\n";

TEST_F(CliScript, ASecondCtrlCEndsTheProgramAtOnce) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back until the thread calls into the C
  // library, which a thread busy inside one pattern match never does.
  GTEST_SKIP() << "signals reach a busy thread late under ThreadSanitizer";
#endif
  const std::string path = Script("stuck.lua", kStuck);
  CliProcess cli(Args("demo", {"run", path}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) {
    return Contains(e, "[stuck.lua] in");
  })) << cli.Err();
  // The 200 ms pause lets the script get inside string.find before the first Ctrl+C arrives. The
  // 300 ms gap keeps the two signals apart, so the CLI sees two separate presses.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cli.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  // Status 3 is the same as for a single stop, but the message says the second press ended the
  // program.
  EXPECT_TRUE(Contains(cli.Err(), path + ": ended at once by a second Ctrl+C")) << cli.Err();
}

TEST_F(CliScript, ASecondCtrlCInTheTerminalGivesTheKeyboardBack) {
  test::Pty keyboard;
  ASSERT_TRUE(keyboard.ok());
  // The terminal modes are saved before the CLI takes the pseudo-terminal as its keyboard, so they
  // can be compared after it ends.
  termios before{};
  ASSERT_EQ(::tcgetattr(keyboard.slave(), &before), 0);
  const std::string path = Script("stuck.lua", kStuck);
  CliProcess cli(Args("demo", {"term", "--script", path}), "qelterm-cli", keyboard.path());
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) {
    return Contains(e, "[stuck.lua] in");
  })) << cli.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Byte 0x03 is Ctrl+C typed on the keyboard, not a signal sent to the process.
  ASSERT_TRUE(keyboard.Write("\x03"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keyboard.Write("\x03"));
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "ended at once by a second Ctrl+C")) << cli.Err();
  termios after{};
  ASSERT_EQ(::tcgetattr(keyboard.slave(), &after), 0);
  // Only canonical input, echo and signal keys are compared. These are the modes that must be back
  // as they were after an abrupt end.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
}

TEST_F(CliScript, WhatAScriptLeftUnreadDoesNotShowInTheNextRun) {
  // At 9600 baud the board still echoes as the first script ends; the next
  // run must not meet that tail as new text.
  StartBoard({"--baud", "9600"});
  // At 9600 baud, 300 bytes take about 0.3 s to echo, so the echo can outlast the script.
  const std::string first = Script("first.lua", "qel.send(string.rep('z', 300))\n");
  const std::string second = Script(
      "second.lua",
      "local t = qel.read(0.5)\nif t and t:find('z') then qel.log('stale', #t) qel.exit(5) end\n");
  CliProcess one(Args(device_, {"run", first}));
  EXPECT_EQ(one.Wait(), 0) << one.Err();
  // The first run shows all 300 echoed characters on stdout, neither more nor fewer.
  EXPECT_EQ(std::count(one.Out().begin(), one.Out().end(), 'z'), 300) << one.Out();
  CliProcess two(Args(device_, {"--quiet", "run", second}));
  // Any z read within 0.5 s would be the first run's tail, which makes the second script exit with
  // 5.
  EXPECT_EQ(two.Wait(), 0) << two.Err();
}

TEST_F(CliScript, TermRunsAScriptThenGoesOn) {
  test::Pty keyboard;
  ASSERT_TRUE(keyboard.ok());
  const std::string path =
      Script("wait.lua",
             "qel.sendline('echo from script')\nqel.log('waiting')\nqel.expect('never', 600)\n");
  // The pseudo-terminal serves as the keyboard, so the typed bytes below reach the CLI as keys.
  CliProcess cli(Args("demo", {"term", "--script", path}), "qelterm-cli", keyboard.path());
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "waiting"); }))
      << cli.Err();
  // While the script waits, what the board sends is on the screen.
  ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& o) { return Contains(o, "from script"); }))
      << cli.Out();
  // Typed keys do not reach the board while the script runs.
  ASSERT_TRUE(keyboard.Write("typed"));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) {
    return Contains(e, "keys are not sent while a script runs");
  })) << cli.Err();
  // After the stopped script reports status 3, the terminal keeps running instead of exiting.
  ASSERT_TRUE(keyboard.Write("\x03"));  // Ctrl+C stops the script, not the terminal
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) {
    return Contains(e, "ended with status 3; the terminal goes on");
  })) << cli.Err();
  ASSERT_TRUE(keyboard.Write("hello\r"));
  // The local echo, then the board's answer naming the line: the terminal
  // shows the board again.
  ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& o) {
    // Two copies of "hello" are needed: the local echo and the board's reply.
    const size_t first = o.find("hello");
    return first != std::string::npos && o.find("hello", first + 1) != std::string::npos;
  })) << cli.Out();
  // Ctrl+T s runs another script; Ctrl+T q quits from inside it.
  const std::string second = Script("second.lua", "qel.log('second')\nqel.sleep(600)\n");
  // Byte 0x14 is Ctrl+T. With s after it, the terminal asks for a script path on stderr.
  ASSERT_TRUE(keyboard.Write("\x14s"));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "Lua script: "); }))
      << cli.Err();
  // The path is typed at the "Lua script: " prompt and ended with a newline.
  ASSERT_TRUE(keyboard.Write(second + "\n"));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& e) { return Contains(e, "second"); }))
      << cli.Err();
  // Ctrl+T q quits while the second script is still sleeping, and the whole program ends with
  // status 0.
  ASSERT_TRUE(keyboard.Write("\x14q"));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_TRUE(Contains(cli.Out(), "from script")) << cli.Out();
  // Keys refused while the script ran never reached the board, so no echo of them appears on
  // stdout.
  EXPECT_FALSE(Contains(cli.Out(), "typed")) << cli.Out();
  EXPECT_TRUE(Contains(cli.Err(), "terminal ended: quit")) << cli.Err();
}

}  // namespace
}  // namespace qel

#endif  // QEL_HAVE_LUA
