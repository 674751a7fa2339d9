// The script engine on the in-process simulated board: the kept text and
// its bound, what reaches the host (display, log, service requests), a
// cancel from another thread while the script waits, sends or matches, and
// the bounds a script cannot get past (memory, the hook, binary chunks, C
// modules from the current folder).

#include "core/script/script_engine.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/script/received_text.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "sim/board/demo_device.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Each case feeds the pieces in order and builds the same bytes in all; the kept text must be the
// newest min(all.size(), kLimit) bytes, and Dropped must count everything older. For example,
// pieces {1000, 2000} give 3000 bytes, so Size should be 3000 and Dropped 0 if that is under the
// bound.
TEST(ReceivedText, KeepsOnlyTheNewestBytes) {
  struct Case {
    std::string name;
    std::vector<size_t> pieces;
  } cases[] = {
      {"under the bound", {1000, 2000}},
      {"exactly the bound", {ReceivedText::kLimit}},
      {"many small pieces past it", std::vector<size_t>(300, 1000)},
      {"one piece larger than the bound", {10, ReceivedText::kLimit + 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedText text;
    std::string all;
    for (size_t size : c.pieces) {
      std::string piece;
      // Each letter comes from the byte's position in the whole stream, not in its piece, so the
      // letters run on across pieces. A kept window that is off by a few bytes would then fail to
      // compare equal.
      for (size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (all.size() + i) % 26);
      text.Append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      all += piece;
    }
    // Bytes past the bound are lost from the oldest end. So the expected text is the suffix of all
    // with this length, and the expected drop count is everything before it.
    const size_t kept = std::min(all.size(), ReceivedText::kLimit);
    EXPECT_EQ(text.Size(), kept);
    EXPECT_EQ(text.Text(), std::string_view(all).substr(all.size() - kept));
    EXPECT_EQ(text.Dropped(), all.size() - kept);
  }
  // Consume removes bytes from the front. Consume(2) on "abcdef" drops "ab". Asking for more than
  // is held, as with 100 here, empties the buffer and does not fail.
  ReceivedText text;
  const std::string abc = "abcdef";
  text.Append(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
  text.Consume(2);
  EXPECT_EQ(text.Text(), "cdef");
  text.Consume(100);
  EXPECT_EQ(text.Size(), 0u);
}

// Stands in for the host the engine reports to. It records the board text it was shown, each log
// line and each service request, and answers every request with outcome_. All four fields share
// one mutex, because several tests run the engine on another thread while the test thread reads
// them.
class RecordingHost : public ScriptHost {
 public:
  void ShowReceived(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex_);
    shown_.append(reinterpret_cast<const char*>(data), size);
  }
  // Requests are kept in call order, so tests can check them by index. The answer is whatever
  // outcome_ the test set before Run.
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return outcome_;
  }
  void Log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    logs_.emplace_back(line);
  }
  // Always gives a carriage return; no test here varies it.
  std::string EnterText() override { return "\r"; }

  // Guards shown_, logs_, requests_ and outcome_. Any read from the test thread while a run may
  // still be going must hold this lock.
  std::mutex mutex_;
  std::string shown_;
  std::vector<std::string> logs_;
  std::vector<ScriptServiceRequest> requests_;
  ScriptServiceOutcome outcome_;
};

// Each test gets a simulated board opened through CQELCOMM, plus a fresh temporary folder for its
// scripts. TearDown closes the port, removes the backend name and deletes the folder, so one test
// leaves nothing behind for the next.
class ScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend name registered here is the one SetDevice picks below. Each open of that name
    // makes a new DemoDevice.
    RegisterPortBackend("script-engine-test", [] { return std::make_unique<sim::DemoDevice>(); });
    std::string pattern = (fs::temp_directory_path() / "qelengine.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer itself, so pattern then holds the name of the
    // folder it made. A null result means no folder was made, and the test stops.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    comm_.SetDevice("script-engine-test");
    // Asserted here so that every test starts with the board connected.
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override {
    // The port is closed before the backend name is dropped; passing nullptr for the factory
    // removes the registration.
    comm_.SetPortOpen(false);
    RegisterPortBackend("script-engine-test", nullptr);
    // Removes scripts and anything a test made in the folder, such as the FIFO, the folder named
    // dir.lua and s.lua.bin.
    fs::remove_all(dir_);
  }
  // Every call overwrites the same s.lua. That is why error texts below start with "s.lua:LINE".
  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before Run opens it.
  std::string Script(const std::string& text) {
    const fs::path path = dir_ / "s.lua";
    std::ofstream(path) << text;
    return path.string();
  }
  // Runs the script on another thread; once it has logged, cancels it and
  // returns how it ended (the run must end within 10 s of the cancel).
  ScriptEngine::Outcome CancelOnceLogged(ScriptEngine& engine, const std::string& text) {
    {
      // Old lines are cleared so that the wait below reacts only to this run's first log.
      std::lock_guard lock(host_.mutex_);
      host_.logs_.clear();
    }
    const std::string path = Script(text);
    // The lambda captures engine and path by reference. This function waits on the future before
    // it returns on every path, so both outlive the run.
    auto run = std::async(std::launch::async, [&] { return engine.Run(path, {}); });
    for (;;) {
      {
        std::lock_guard lock(host_.mutex_);
        if (!host_.logs_.empty()) break;
      }
      // If the run ends before it has logged, there is nothing to cancel. The test then fails and
      // returns the outcome it got.
      if (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::timeout) {
        ADD_FAILURE() << "the script ended before it logged";
        return run.get();
      }
    }
    // Into the call that follows the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The cancel comes from the test thread while Run is still going on the async thread.
    engine.RequestCancel();
    EXPECT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return run.get();
  }

  // Members are built in declaration order. profile_ and ui_ therefore exist before comm_, which
  // is built from them.
  fs::path dir_;
  Profile profile_;
  SilentUi ui_;
  CQELCOMM comm_{profile_, ui_};
  RecordingHost host_;
};

// The banner "QEL-Nx simulated board" matches 'simulated (%a+)', so w is "board". After 'ping 42'
// is sent, the second pattern in the list matches, so i is 2 and n is "42". qel.log joins its
// arguments with tabs, which gives "board\t2\t42".
TEST_F(ScriptEngineTest, TheBoardsTextIsShownAndMatched) {
  ScriptEngine engine(comm_, host_);
  const auto out = engine.Run(Script("local w = qel.expect('simulated (%a+)')\n"
                                     "qel.sendline('ping 42')\n"
                                     "local i, n = qel.expect({'pong', 'ping (%d+)'})\n"
                                     "qel.log(w, i, n)\n"),
                              {});
  EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.logs_.size(), 1u);
  EXPECT_EQ(host_.logs_[0], "board\t2\t42");
  // The host is shown the board's text as it arrives, and the sent line appears in it as well.
  EXPECT_NE(host_.shown_.find("QEL-Nx simulated board"), std::string::npos);
  EXPECT_NE(host_.shown_.find("ping 42"), std::string::npos);
}

TEST_F(ScriptEngineTest, ServiceCallsReachTheHostWithTheirOptions) {
  // A failed outcome with a message makes qel.load return nil and that message. The script's own
  // assert checks this, so a wrong return would end the run as an error and not as Finished.
  host_.outcome_ = {false, "Can't start Block mode"};
  ScriptEngine engine(comm_, host_);
  // Four service calls give four requests. qel.load still reaches the host although its outcome is
  // a failure.
  const auto out = engine.Run(Script("local ok, why = qel.load('fw.bin', {secure = true})\n"
                                     "assert(ok == nil and why == \"Can't start Block mode\")\n"
                                     "qel.reset('5AA5')\n"
                                     "qel.upload{from = 2, to = 3, out = 'pic.bmp', palette = 1}\n"
                                     "qel.erase()\n"),
                              {});
  EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
  using Op = std::optional<BoardOperation>;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.requests_.size(), 4u);
  EXPECT_EQ(host_.requests_[0].operation, Op(BoardOperation::Load));
  EXPECT_EQ(host_.requests_[0].file, "fw.bin");
  EXPECT_EQ(host_.requests_[0].secure, std::optional<bool>(true));
  EXPECT_EQ(host_.requests_[1].operation, Op(BoardOperation::Reset));
  EXPECT_EQ(host_.requests_[1].resetString, std::optional<std::string>("5AA5"));
  // An upload request carries no operation; it is told apart by its window, output and palette
  // fields.
  EXPECT_EQ(host_.requests_[2].operation, std::nullopt);
  EXPECT_EQ(host_.requests_[2].from, std::optional<int>(2));
  EXPECT_EQ(host_.requests_[2].to, std::optional<int>(3));
  EXPECT_EQ(host_.requests_[2].out, std::optional<std::string>("pic.bmp"));
  EXPECT_EQ(host_.requests_[2].palette, std::optional<int>(1));
  EXPECT_EQ(host_.requests_[3].operation, Op(BoardOperation::Erase));
}

// qel.record keeps fields in the order first recorded (one call's by name),
// a name recorded again keeps its place; the fields recorded before an error
// are kept, and a refused call records none of its fields.
TEST_F(ScriptEngineTest, RecordKeepsFieldsInOrderAndRefusesWhatIsOverItsLimits) {
  ScriptEngine engine(comm_, host_);
  // The fields of one call go in name order, so fw_version comes before serial. Recording serial
  // again keeps its first place but takes the new value SN-2. Numbers come back as text: 7 becomes
  // "7" and 1.5 becomes "1.5".
  auto out = engine.Run(Script("qel.record{serial = 'SN-1', fw_version = '2.4'}\n"
                               "qel.record{count = 7, ratio = 1.5}\n"
                               "qel.record{serial = 'SN-2'}\n"
                               "qel.exit(4)\n"),
                        {});
  // Fields recorded before qel.exit are still returned, along with its status 4.
  EXPECT_EQ(out.end, ScriptEngine::End::Exited) << out.message;
  EXPECT_EQ(out.status, 4);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(out.fields,
            (Fields{{"fw_version", "2.4"}, {"serial", "SN-2"}, {"count", "7"}, {"ratio", "1.5"}}));

  // One character over the longest name allowed, which the error text gives as 64.
  const std::string tooLong(ScriptEngine::kMaxFieldName + 1, 'n');
  // With the leading 'kept' field, f1 to f63 make 64 fields. Recording f1 again only changes a
  // value and adds nothing. So f65 is the 65th field, and it is refused as one too many.
  const std::string many =
      "for i = 1, 63 do qel.record{['f' .. i] = i} end\n"
      "qel.record{f1 = 'again'}\n";
  const struct {
    const char* name;
    std::string script;
    std::string error;  // a part of the error
  } cases[] = {
      {"a name with a space", "qel.record{['a b'] = 1}", "'a b' is not 1 to 64 letters"},
      {"a name too long", "qel.record{" + tooLong + " = 1}", "is not 1 to 64"},
      {"an empty name", "qel.record{[''] = 1}", "'' is not 1 to 64"},
      {"a number as name", "qel.record{[1] = 'x'}", "name must be a text"},
      {"a table as value", "qel.record{serial = {}}", "'serial' must be a text or a number"},
      {"a value too long", "qel.record{log = string.rep('x', 4097)}", "'log' has 4097 bytes"},
      {"no table", "qel.record('serial')", "a table of fields expected"},
      {"a field too many", many + "qel.record{f65 = 1}", "the field 'f65' is one too many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad call follows a good one. Fields recorded before the error must survive, with 'kept'
    // first, while the refused call must add none of its own.
    out = engine.Run(Script("qel.record{kept = 'yes'}\n" + c.script + "\n"), {});
    EXPECT_EQ(out.end, ScriptEngine::End::Error);
    EXPECT_NE(out.message.find(c.error), std::string::npos) << out.message;
    ASSERT_FALSE(out.fields.empty());
    EXPECT_EQ(out.fields[0], (std::pair<std::string, std::string>{"kept", "yes"}));
    // serial and log are named only by the refused calls, so finding either one means a refused
    // call left a field behind.
    for (const auto& [name, value] : out.fields) {
      EXPECT_NE(name, "serial");
      EXPECT_NE(name, "log");
    }
  }
}

// The third member of the outcome marks a cancel taken by the operation itself. When it is false,
// erase_load returns its failure, the script logs once and finishes with status 0. When it is
// true, the run ends right there as Cancelled with status 3, and the log line is never reached.
TEST_F(ScriptEngineTest, AnOperationCancelledByTheUserEndsTheScript) {
  // The operation took the Ctrl+C before the script's own cancel came: the
  // script ends there as cancelled. An operation that only failed lets the
  // script go on with its message.
  struct Case {
    bool cancelledByUser;
    ScriptEngine::End end;
    size_t logs;
  };
  for (const Case c : {Case{false, ScriptEngine::End::Finished, 1u},
                       Case{true, ScriptEngine::End::Cancelled, 0u}}) {
    SCOPED_TRACE(c.cancelledByUser);
    host_.outcome_ = {false, "erase-load cancelled", c.cancelledByUser};
    {
      std::lock_guard lock(host_.mutex_);
      host_.logs_.clear();
    }
    // A new engine for each case, so the cancelled end of one case cannot carry over into the
    // next.
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(Script("local ok, why = qel.erase_load('fw.bin')\n"
                                       "qel.log('after', ok, why)\n"),
                                {});
    EXPECT_EQ(out.end, c.end) << out.message;
    EXPECT_EQ(out.status, c.end == ScriptEngine::End::Cancelled ? 3 : 0);
    std::lock_guard lock(host_.mutex_);
    EXPECT_EQ(host_.logs_.size(), c.logs);
  }
}

TEST_F(ScriptEngineTest, BadArgumentsAreErrorsAtTheirLine) {
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"qel.upload{from = 5, to = 2}", "s.lua:1: the window 'from' must not be above 'to'"},
      {"qel.reset(string.rep('x', 20))", "s.lua:1: the reset string must have 1 to 18 characters"},
      {"qel.expect({})", "s.lua:1: bad argument #1 to 'expect'"},
      {"qel.expect('x', -1)", "s.lua:1: a time-out must not be negative"},
      {"qel.expect('x', 0/0)", "s.lua:1: a time-out must be a number of seconds, not NaN"},
      {"qel.timeout = 0/0\nqel.read()", "s.lua:2: a time-out must be a number of seconds, not NaN"},
      {"qel.timeout = 'soon'\nqel.read()", "s.lua:2: qel.timeout must be a time in seconds"},
      {"qel.exit(300)", "s.lua:1: bad argument #1 to 'exit'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(Script(c.script + "\n"), {});
    EXPECT_EQ(out.end, ScriptEngine::End::Error);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
  }
}

// Options a script leaves out must reach the host as nullopt and not as some default value. An
// empty options table counts as leaving them out.
TEST_F(ScriptEngineTest, ServiceOptionsLeftOutStayUnset) {
  ScriptEngine engine(comm_, host_);
  const auto out = engine.Run(Script("qel.erase('old.bin')\n"
                                     "qel.erase_load('fw.bin', {secure = false})\n"
                                     "qel.load('x.bin', {})\n"
                                     "qel.reset()\n"
                                     "qel.upload()\n"
                                     "qel.upload{to = 0}\n"),
                              {});
  EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
  using Op = std::optional<BoardOperation>;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.requests_.size(), 6u);
  EXPECT_EQ(host_.requests_[0].operation, Op(BoardOperation::Erase));
  EXPECT_EQ(host_.requests_[0].file, "old.bin");
  EXPECT_EQ(host_.requests_[1].operation, Op(BoardOperation::EraseLoad));
  EXPECT_EQ(host_.requests_[1].file, "fw.bin");
  EXPECT_EQ(host_.requests_[1].secure, std::optional<bool>(false));
  EXPECT_EQ(host_.requests_[2].operation, Op(BoardOperation::Load));
  EXPECT_EQ(host_.requests_[2].secure, std::nullopt);
  EXPECT_EQ(host_.requests_[3].operation, Op(BoardOperation::Reset));
  EXPECT_EQ(host_.requests_[3].resetString, std::nullopt);
  // Requests 4 and 5 are the two uploads. Only the second gave a window, and only its 'to'.
  for (size_t i : {4u, 5u}) {
    SCOPED_TRACE(i);
    const ScriptServiceRequest& r = host_.requests_[i];
    EXPECT_EQ(r.operation, std::nullopt);
    EXPECT_EQ(r.from, std::nullopt);
    // to = 0 is a value that was given, so it must arrive as 0 and not be taken as unset.
    EXPECT_EQ(r.to, i == 5 ? std::optional<int>(0) : std::nullopt);
    EXPECT_EQ(r.palette, std::nullopt);
    EXPECT_EQ(r.out, std::nullopt);
  }
}

// Every bad argument is caught before the host is asked. The run ends as an Error with status 1,
// and requests_ stays empty.
TEST_F(ScriptEngineTest, BadServiceArgumentsEndTheScriptBeforeTheBoardIsAsked) {
  // The same message covers a negative window, one above 65535 and one that is not a whole number.
  const std::string kWindows =
      "s.lua:1: the windows 'from' and 'to' must be whole numbers from 0 to 65535";
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"qel.load()", "s.lua:1: bad argument #1 to 'load'"},
      {"qel.load('f', {secure = 1})", "s.lua:1: the option 'secure' must be true or false"},
      {"qel.erase_load('f', 5)", "s.lua:1: bad argument #2 to 'erase_load'"},
      {"qel.erase({})", "s.lua:1: bad argument #1 to 'erase'"},
      {"qel.reset('')", "s.lua:1: the reset string must have 1 to 18 characters"},
      {"qel.upload(7)", "s.lua:1: bad argument #1 to 'upload'"},
      {"qel.upload{from = -1}", kWindows},
      {"qel.upload{to = 65536}", kWindows},
      {"qel.upload{from = 1.5}", kWindows},
      {"qel.upload{palette = 3}", "s.lua:1: the option 'palette' must be 0, 1 or 2"},
      {"qel.upload{out = ''}", "s.lua:1: the option 'out' must be a file name"},
      {"qel.upload{out = 5}", "s.lua:1: the option 'out' must be a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(Script(c.script + "\n"), {});
    EXPECT_EQ(out.end, ScriptEngine::End::Error);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
    std::lock_guard lock(host_.mutex_);
    EXPECT_TRUE(host_.requests_.empty());
  }
}

// Each script logs 'in', then blocks in a different way: a 600 s expect, a sleep loop wrapped in
// pcall, a busy loop, a busy loop after trying to remove the hook, and a busy loop inside a
// coroutine. The cancel must end each one as Cancelled with status 3. pcall does not catch the
// cancel.
TEST_F(ScriptEngineTest, ACancelFromAnotherThreadEndsAWaitAndALoop) {
  for (const std::string& script :
       {std::string("qel.log('in')\nqel.expect('never', 600)\n"),
        std::string("qel.log('in')\nwhile true do pcall(qel.sleep, 600) end\n"),
        std::string("qel.log('in')\nwhile true do end\n"),
        // The hook that stops a script cannot be taken away.
        std::string("pcall(debug.sethook)\nqel.log('in')\nwhile true do end\n"),
        std::string("qel.log('in')\ncoroutine.wrap(function() while true do end end)()\n")}) {
    SCOPED_TRACE(script);
    {
      std::lock_guard lock(host_.mutex_);
      host_.logs_.clear();
    }
    ScriptEngine engine(comm_, host_);
    const std::string path = Script(script);
    auto run = std::async(std::launch::async, [&] { return engine.Run(path, {}); });
    for (;;) {
      {
        std::lock_guard lock(host_.mutex_);
        if (!host_.logs_.empty()) break;
      }
      // The script must not end by itself before it has logged, because none of these scripts can
      // end without a cancel.
      ASSERT_EQ(run.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    }
    // Unlike CancelOnceLogged there is no pause here, so the cancel may arrive just as the
    // blocking call starts.
    engine.RequestCancel();
    // Ten seconds is far below the 600 s the script would wait by itself, so ending in time shows
    // that the cancel worked.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto out = run.get();
    EXPECT_EQ(out.end, ScriptEngine::End::Cancelled);
    EXPECT_EQ(out.status, 3);
  }
}

// A text of 400 lines the board has echoed, for patterns that backtrack hard.
const char kLines[] =
    "for i = 1, 400 do qel.send('line' .. i .. ': some text here\\n') end\n"
    "assert(qel.expect('line400: some text here', 5))\n"
    "qel.send(string.rep('line: more text\\n', 400))\n"
    "qel.sleep(0.2)\n";

// After the 400 echoed lines, each pattern backtracks at length over the text. Given 0.5 s, expect
// must still give up with nil and 'timeout', and the script turns that into qel.exit(5). The
// second pattern closes the Lua string early, so Lua sees '' .. string.rep('.-', 6) .. 'Z'.
TEST_F(ScriptEngineTest, ExpectsLimitHoldsWhileAPatternBacktracks) {
  for (const std::string& pattern :
       {std::string("(%w+): (.-)\\n(.-)DONE"), std::string("' .. string.rep('.-', 6) .. 'Z")}) {
    SCOPED_TRACE(pattern);
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(Script(std::string(kLines) + "local a, b = qel.expect('" + pattern +
                                       "', 0.5)\n"
                                       "if a == nil and b == 'timeout' then qel.exit(5) end\n"),
                                {});
    // Only the nil, 'timeout' answer reaches qel.exit(5). A match would let the script finish, and
    // a raised error would end it as an Error.
    EXPECT_EQ(out.end, ScriptEngine::End::Exited) << out.message;
    EXPECT_EQ(out.status, 5);
  }
}

// The 600 s time-out is far past the 10 s that CancelOnceLogged allows, so only the cancel can end
// this expect.
TEST_F(ScriptEngineTest, ACancelEndsAPatternThatBacktracks) {
  ScriptEngine engine(comm_, host_);
  const auto out = CancelOnceLogged(
      engine, std::string(kLines) + "qel.log('in')\nqel.expect(string.rep('.-', 6) .. 'Z', 600)\n");
  EXPECT_EQ(out.end, ScriptEngine::End::Cancelled) << out.message;
}

// size - 1 patterns that never match are followed by 'ping (%d+)', so i must equal #list and n
// must be "42". Any other answer exits with 9, which makes the run Exited and not Finished.
TEST_F(ScriptEngineTest, ExpectTakesListsOf1To64Patterns) {
  // The last pattern is the one that matches; a list out of the range is
  // an error at its line.
  struct Case {
    int size;
    bool taken;
  } cases[] = {{0, false}, {1, true}, {64, true}, {65, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(Script("local list = {}\n"
                                       "for i = 1, " +
                                       std::to_string(c.size) +
                                       " - 1 do list[i] = 'never' .. i end\n"
                                       "if " +
                                       std::to_string(c.size) +
                                       " > 0 then list[#list + 1] = 'ping (%d+)' end\n"
                                       "qel.sendline('ping 42')\n"
                                       "local i, n = qel.expect(list, 5)\n"
                                       "if i ~= #list or n ~= '42' then qel.exit(9) end\n"),
                                {});
    if (c.taken) {
      EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
    } else {
      EXPECT_EQ(out.end, ScriptEngine::End::Error);
      EXPECT_NE(out.message.find("s.lua:5: bad argument #1 to 'expect' (a list of 1 to 64"),
                std::string::npos)
          << out.message;
    }
  }
}

TEST_F(ScriptEngineTest, AScriptEndsAtItsMemoryLimitNamed) {
  // Past the limit the script ends as an error that names it and the
  // limit, also when it caught the library's error and raised it again;
  // under it the same work is done.
  const std::string grow =
      "local t = {}\nfor i = 1, 40 do t[i] = string.rep('x', 1 << 20) .. i end\n";
  struct Case {
    std::string name, script;
    size_t limitMiB;
    bool ends;
  } cases[] = {
      {"past the limit", grow, 16, true},
      {"caught and raised again", "local ok, e = pcall(function()\n" + grow + "end)\nerror(e, 0)\n",
       16, true},
      {"under the limit", grow, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptEngine engine(comm_, host_);
    // The limit is given in bytes: 16 << 20 is 16,777,216 bytes, which is 16 MiB.
    engine.SetMemoryLimit(c.limitMiB << 20);
    const std::string path = Script(c.script);
    const auto out = engine.Run(path, {});
    if (!c.ends) {
      EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
      continue;
    }
    EXPECT_EQ(out.end, ScriptEngine::End::Error);
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.outOfMemory);
    // Only the 16 MiB cases reach this check, so the limit named in the expected text is fixed at
    // 16.
    EXPECT_EQ(out.message, path + ": not enough memory: the script reached its limit of 16 MiB");
  }
}

TEST_F(ScriptEngineTest, ScriptsLoadTextOnlyAndNoCModulesFromTheCurrentFolder) {
  // string.dump gives a binary chunk; load, loadfile and dofile refuse it
  // with the script's name and line, and take text as before.
  ScriptEngine engine(comm_, host_);
  const auto out = engine.Run(
      Script("local bin = string.dump(function() return 1 end)\n"
             "local f, why = load(bin)\n"
             "assert(f == nil, 'load took a binary chunk')\n"
             "qel.log(why)\n"
             "local file = io.open(arg[0] .. '.bin', 'wb') file:write(bin) file:close()\n"
             "local g, why2 = loadfile(arg[0] .. '.bin')\n"
             "assert(g == nil, 'loadfile took a binary chunk')\n"
             "qel.log(why2)\n"
             "local ok, why3 = pcall(function() dofile(arg[0] .. '.bin') end)\n"
             "assert(not ok, 'dofile ran a binary chunk')\n"
             "qel.log(why3)\n"
             "assert(load('return x', 'n', 'b', {x = 5})() == 5)\n"
             "assert(load('return ...')(7) == 7)\n"
             "for entry in package.cpath:gmatch('[^;]+') do\n"
             "  assert(entry:sub(1, 1) == '/', 'a C module path outside the system: ' .. entry)\n"
             "end\n"),
      {});
  EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.logs_.size(), 3u);
  // The messages carry the full path that Run was given, not just the file name.
  const std::string where = (dir_ / "s.lua").string();
  EXPECT_EQ(host_.logs_[0],
            where + ":2: load refuses a binary chunk: a script loads Lua text only");
  EXPECT_EQ(host_.logs_[1],
            where + ":6: loadfile refuses a binary chunk: a script loads Lua text only");
  EXPECT_EQ(host_.logs_[2],
            where + ":9: dofile refuses a binary chunk: a script loads Lua text only");
}

// A FIFO, a folder and a missing path each end as Missing with status 2, and the script never
// runs. The first two are refused by their file type with "cannot run". The missing file fails
// with "cannot open" and the system's error text.
TEST_F(ScriptEngineTest, OnlyARegularFileRunsAsAScript) {
  // A FIFO without a writer would hold the open up for ever.
  const std::string fifo = (dir_ / "fifo.lua").string();
  // The FIFO has no writer, so opening it to read would block if the file type were not checked
  // first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir.lua");
  struct Case {
    std::string path, why;
  } cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {(dir_ / "dir.lua").string(), "a folder, not a regular file"},
      {(dir_ / "none.lua").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptEngine engine(comm_, host_);
    const auto out = engine.Run(c.path, {});
    EXPECT_EQ(out.end, ScriptEngine::End::Missing);
    EXPECT_EQ(out.status, 2);
    // Both type refusals begin with "a", which picks "run"; the missing file's reason does not,
    // which picks "open".
    EXPECT_EQ(out.message, "cannot " + std::string(c.why[0] == 'a' ? "run" : "open") + " script '" +
                               c.path + "': " + c.why);
  }
}

TEST_F(ScriptEngineTest, TheBoardsLastTextIsTakenWhenTheScriptEnds) {
  // A board at 9600 baud still echoes as the script ends: with the rest
  // taken, all of it is shown by this run and nothing is left pending.
  RegisterPortBackend("script-engine-slow", [] {
    // At 9600 baud the simulated board's echo lags behind what is sent, so part of the 300 bytes
    // arrives after the script's last line.
    sim::BoardConfig config;
    config.baud = 9600;
    return std::make_unique<sim::DemoDevice>(config);
  });
  {
    Profile profile;
    SilentUi ui;
    CQELCOMM comm(profile, ui);
    comm.SetDevice("script-engine-slow");
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.IsPortOpen());
    RecordingHost host;
    ScriptEngine engine(comm, host);
    // Without this, the echo still on its way at the end would be left pending in comm, neither
    // shown nor counted.
    engine.SetTakeRestAtEnd(true);
    const auto out = engine.Run(
        Script("assert(qel.expect('board'))\nqel.read(0.2)\nqel.send(string.rep('z', 300))\n"), {});
    EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
    // All 300 'z' bytes must have been shown, and ReceivedCount must be zero, so the tail was
    // neither lost nor left behind.
    EXPECT_EQ(std::count(host.shown_.begin(), host.shown_.end(), 'z'), 300);
    EXPECT_EQ(comm.ReceivedCount(), 0u);
    comm.SetPortOpen(false);
  }
  RegisterPortBackend("script-engine-slow", nullptr);
}

TEST(ScriptEngineTcp, ACancelEndsASendToAPeerThatDoesNotRead) {
  // A loopback server that takes the connection and never reads: the send
  // fills the socket and waits for room. The cancel ends that wait, well
  // before the write's own limit of 5 s.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  // The zeroed address has port 0, so bind takes a free port, and getsockname then reads back
  // which port it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  test::TempDir dir("qelengine");
  const std::string path = dir / "send.lua";
  // 64 MiB is far more than the socket buffers hold, so the send blocks once the peer stops taking
  // data.
  std::ofstream(path) << "local text = string.rep('x', 64 << 20)\nqel.log('in')\n"
                         "qel.send(text)\nqel.log('sent')\n";

  Profile profile;
  SilentUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetDevice("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  // The server takes the connection that SetPortOpen made, and never reads from it.
  const int peer = ::accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  RecordingHost host;
  ScriptEngine engine(comm, host);
  auto run = std::async(std::launch::async, [&] { return engine.Run(path, {}); });
  for (;;) {
    {
      std::lock_guard lock(host.mutex_);
      if (!host.logs_.empty()) break;
    }
    ASSERT_EQ(run.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
  }
  // The pause lets the send fill the socket buffers and start waiting for room before the cancel
  // is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the socket is full
  const auto cancelled = std::chrono::steady_clock::now();
  engine.RequestCancel();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto out = run.get();
  // Three seconds is under the write's own 5 s limit, so an end this quick comes from the cancel
  // and not from the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(3));
  EXPECT_EQ(out.end, ScriptEngine::End::Cancelled) << out.message;
  std::lock_guard lock(host.mutex_);
  // Only 'in' was logged; 'sent' is never reached because the cancel ends the run inside qel.send.
  EXPECT_EQ(host.logs_.size(), 1u);
  // The port is closed before the peer and server sockets, which the test still owns and closes
  // itself.
  comm.SetPortOpen(false);
  ::close(peer);
  ::close(server);
}

}  // namespace
}  // namespace qel
