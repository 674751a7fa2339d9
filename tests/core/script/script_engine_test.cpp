// The script engine on the in-process simulated board: the kept text and
// its bound, what reaches the host (display, log, service requests), and a
// cancel from another thread while the script waits.

#include "core/script/script_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/script/received_text.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "sim/board/demo_device.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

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
      for (size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (all.size() + i) % 26);
      text.Append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      all += piece;
    }
    const size_t kept = std::min(all.size(), ReceivedText::kLimit);
    EXPECT_EQ(text.Size(), kept);
    EXPECT_EQ(text.Text(), std::string_view(all).substr(all.size() - kept));
    EXPECT_EQ(text.Dropped(), all.size() - kept);
  }
  ReceivedText text;
  const std::string abc = "abcdef";
  text.Append(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
  text.Consume(2);
  EXPECT_EQ(text.Text(), "cdef");
  text.Consume(100);
  EXPECT_EQ(text.Size(), 0u);
}

class RecordingHost : public ScriptHost {
 public:
  void ShowReceived(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex_);
    shown_.append(reinterpret_cast<const char*>(data), size);
  }
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return outcome_;
  }
  void Log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    logs_.emplace_back(line);
  }
  std::string EnterText() override { return "\r"; }

  std::mutex mutex_;
  std::string shown_;
  std::vector<std::string> logs_;
  std::vector<ScriptServiceRequest> requests_;
  ScriptServiceOutcome outcome_;
};

class ScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPortBackend("script-engine-test", [] { return std::make_unique<sim::DemoDevice>(); });
    std::string pattern = (fs::temp_directory_path() / "qelengine.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    comm_.SetDevice("script-engine-test");
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override {
    comm_.SetPortOpen(false);
    RegisterPortBackend("script-engine-test", nullptr);
    fs::remove_all(dir_);
  }
  std::string Script(const std::string& text) {
    const fs::path path = dir_ / "s.lua";
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir_;
  Profile profile_;
  SilentUi ui_;
  CQELCOMM comm_{profile_, ui_};
  RecordingHost host_;
};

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
  EXPECT_NE(host_.shown_.find("QEL-Nx simulated board"), std::string::npos);
  EXPECT_NE(host_.shown_.find("ping 42"), std::string::npos);
}

TEST_F(ScriptEngineTest, ServiceCallsReachTheHostWithTheirOptions) {
  host_.outcome_ = {false, "Can't start Block mode"};
  ScriptEngine engine(comm_, host_);
  const auto out = engine.Run(Script("local ok, why = qel.load('fw.bin', {secure = true})\n"
                                     "assert(ok == nil and why == \"Can't start Block mode\")\n"
                                     "qel.reset('5AA5')\n"
                                     "qel.upload{from = 2, to = 3, out = 'pic.bmp', palette = 1}\n"
                                     "qel.erase()\n"),
                              {});
  EXPECT_EQ(out.end, ScriptEngine::End::Finished) << out.message;
  using Kind = ScriptServiceRequest::Kind;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.requests_.size(), 4u);
  EXPECT_EQ(host_.requests_[0].kind, Kind::Load);
  EXPECT_EQ(host_.requests_[0].file, "fw.bin");
  EXPECT_EQ(host_.requests_[0].secure, std::optional<bool>(true));
  EXPECT_EQ(host_.requests_[1].kind, Kind::Reset);
  EXPECT_EQ(host_.requests_[1].resetString, std::optional<std::string>("5AA5"));
  EXPECT_EQ(host_.requests_[2].kind, Kind::Upload);
  EXPECT_EQ(host_.requests_[2].from, std::optional<int>(2));
  EXPECT_EQ(host_.requests_[2].to, std::optional<int>(3));
  EXPECT_EQ(host_.requests_[2].out, std::optional<std::string>("pic.bmp"));
  EXPECT_EQ(host_.requests_[2].palette, std::optional<int>(1));
  EXPECT_EQ(host_.requests_[3].kind, Kind::Erase);
}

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
      {"qel.reset(string.rep('x', 20))", "s.lua:1: the reset string must have 1 to 19 characters"},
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
  using Kind = ScriptServiceRequest::Kind;
  std::lock_guard lock(host_.mutex_);
  ASSERT_EQ(host_.requests_.size(), 6u);
  EXPECT_EQ(host_.requests_[0].kind, Kind::Erase);
  EXPECT_EQ(host_.requests_[0].file, "old.bin");
  EXPECT_EQ(host_.requests_[1].kind, Kind::EraseLoad);
  EXPECT_EQ(host_.requests_[1].file, "fw.bin");
  EXPECT_EQ(host_.requests_[1].secure, std::optional<bool>(false));
  EXPECT_EQ(host_.requests_[2].kind, Kind::Load);
  EXPECT_EQ(host_.requests_[2].secure, std::nullopt);
  EXPECT_EQ(host_.requests_[3].kind, Kind::Reset);
  EXPECT_EQ(host_.requests_[3].resetString, std::nullopt);
  for (size_t i : {4u, 5u}) {
    SCOPED_TRACE(i);
    const ScriptServiceRequest& r = host_.requests_[i];
    EXPECT_EQ(r.kind, Kind::Upload);
    EXPECT_EQ(r.from, std::nullopt);
    EXPECT_EQ(r.to, i == 5 ? std::optional<int>(0) : std::nullopt);
    EXPECT_EQ(r.palette, std::nullopt);
    EXPECT_EQ(r.out, std::nullopt);
  }
}

TEST_F(ScriptEngineTest, BadServiceArgumentsEndTheScriptBeforeTheBoardIsAsked) {
  const std::string kWindows =
      "s.lua:1: the windows 'from' and 'to' must be whole numbers from 0 to 32767";
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"qel.load()", "s.lua:1: bad argument #1 to 'load'"},
      {"qel.load('f', {secure = 1})", "s.lua:1: the option 'secure' must be true or false"},
      {"qel.erase_load('f', 5)", "s.lua:1: bad argument #2 to 'erase_load'"},
      {"qel.erase({})", "s.lua:1: bad argument #1 to 'erase'"},
      {"qel.reset('')", "s.lua:1: the reset string must have 1 to 19 characters"},
      {"qel.upload(7)", "s.lua:1: bad argument #1 to 'upload'"},
      {"qel.upload{from = -1}", kWindows},
      {"qel.upload{to = 32768}", kWindows},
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

TEST_F(ScriptEngineTest, ACancelFromAnotherThreadEndsAWaitAndALoop) {
  for (const std::string& script :
       {std::string("qel.log('in')\nqel.expect('never', 600)\n"),
        std::string("qel.log('in')\nwhile true do pcall(qel.sleep, 600) end\n"),
        std::string("qel.log('in')\nwhile true do end\n")}) {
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
      ASSERT_EQ(run.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    }
    engine.RequestCancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto out = run.get();
    EXPECT_EQ(out.end, ScriptEngine::End::Cancelled);
    EXPECT_EQ(out.status, 3);
  }
}

}  // namespace
}  // namespace qel
