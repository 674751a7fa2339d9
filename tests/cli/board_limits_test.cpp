// Each limit of what the board takes, tried at every entry point that can
// reach it without a window: the stored profile value, the command line, a
// script and the reset itself. One table: a value at the limit and one past
// it, and what each entry point makes of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/app/stored_range.h"
#include "core/flash/system_reset.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/demo_device.h"
#include "tests/support/temp_dir.h"
#ifdef QEL_HAVE_LUA
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#endif

namespace qel {
namespace {

constexpr const char* kDevice = "board-limits-test";

// Records what it is told; every wait of the channel pumps it, and the
// first pump stops the operation: a reset that got past its checks ends
// there instead of waiting for a board.
class StoppingUi : public SilentUi {
 public:
  void Tell(std::string_view text, Icon) override { told.emplace_back(text); }
  void Pump() override {
    if (frame != nullptr) frame->StopService();
  }
  ServiceFrame* frame = nullptr;
  std::vector<std::string> told;
};

#ifdef QEL_HAVE_LUA
class RecordingHost : public ScriptHost {
 public:
  void ShowReceived(const uint8_t*, size_t) override {}
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override {
    requests.push_back(request);
    return {true, "", false};
  }
  void Log(std::string_view) override {}
  std::string EnterText() override { return "\r"; }
  std::vector<ScriptServiceRequest> requests;
};
#endif

class BoardLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPortBackend(kDevice, [] { return std::make_unique<sim::DemoDevice>(); });
    comm_.SetDevice(kDevice);
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
    ui_.frame = &frame_;
  }
  void TearDown() override {
    comm_.SetPortOpen(false);
    RegisterPortBackend(kDevice, nullptr);
  }

  // The command line: empty when taken, else the parser's message.
  static std::string Cli(const std::vector<std::string>& args) {
    cli::CommandLine line;
    std::string error;
    return cli::CommandLine::Parse(args, &line, &error) ? "" : error;
  }

  // A one-line script: empty when the service request reached the host,
  // else the script's error.
  std::string Script(const std::string& text) {
#ifdef QEL_HAVE_LUA
    const std::string path = dir_ / "s.lua";
    std::ofstream(path) << text << "\n";
    RecordingHost host;
    ScriptEngine engine(comm_, host);
    const auto out = engine.Run(path, {});
    if (out.end == ScriptEngine::End::Finished && host.requests.size() == 1) return "";
    return out.message.empty() ? "no request" : out.message;
#else
    (void)text;
    return "";
#endif
  }

  // The reset itself: empty unless it refused the string.
  std::string Reset(const std::string& resetString) {
    ui_.told.clear();
    SystemReset(frame_, ui_, dialog_).Run(resetString, /*confirmed=*/true);
    return ui_.told.empty() ? "" : ui_.told.front();
  }

  class NoDialog : public ResetDialog {
    void Open() override {}
    void AddStep(std::string_view) override {}
    void Close() override {}
  } dialog_;
  test::TempDir dir_;
  Profile profile_;
  StoppingUi ui_;
  CQELCOMM comm_{profile_, ui_};
  ServiceFrame frame_{comm_};
};

TEST_F(BoardLimits, EveryEntryPointTakesTheSameRange) {
  const std::string atLimit(kResetStringMaxLength, 'R');
  const std::string pastLimit(kResetStringMaxLength + 1, 'R');
  const std::string resetRefused = ResetStringLimitText();
  const std::string storedReset(keys::kResetStrMaxLength, 'R');
  const std::string window = std::to_string(kMaxWindowNumber);
  const std::string pastWindow = std::to_string(kMaxWindowNumber + 1);
  const std::string scriptWindows =
      "s.lua:1: the windows 'from' and 'to' must be whole numbers from 0 to 65535";

  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string expected;  // empty: taken; else what the refusal says
  } cases[] = {
      // The reset string: the options page and the profile keep 19
      // characters (a stored value the reset then refuses); what is given
      // for one run is refused at once past what the reset sends.
      {"profile, reset string stored at its length",
       [&] { return StoredRange::Check(keys::kTermi, keys::kResetStr, storedReset); }, ""},
      {"profile, reset string past its length",
       [&] { return StoredRange::Check(keys::kTermi, keys::kResetStr, storedReset + "R"); },
       "at most 19 characters"},
      {"command line, reset string at the limit",
       [&] {
         return Cli({"reset", "--reset-string", atLimit});
       },
       ""},
      {"command line, reset string past the limit",
       [&] {
         return Cli({"reset", "--reset-string", pastLimit});
       },
       resetRefused},
      {"script, reset string at the limit", [&] { return Script("qel.reset('" + atLimit + "')"); },
       ""},
      {"script, reset string past the limit",
       [&] { return Script("qel.reset('" + pastLimit + "')"); }, "s.lua:1: " + resetRefused},
      {"reset, string at the limit", [&] { return Reset(atLimit); }, ""},
      {"reset, string past the limit", [&] { return Reset(pastLimit); },
       "The Reset String is not valid."},
      {"reset, the longest stored string", [&] { return Reset(storedReset); },
       "The Reset String is not valid."},
      // Window numbers: the board's unsigned 16-bit field.
      {"profile, last window",
       [&] { return StoredRange::Check(keys::kUpLoad, keys::kEndWindow, window); }, ""},
      {"profile, window past the field",
       [&] { return StoredRange::Check(keys::kUpLoad, keys::kEndWindow, pastWindow); },
       "a whole number from 0 to 65535"},
      {"command line, last window",
       [&] {
         return Cli({"upload", "--from", window, "--to", window});
       },
       ""},
      {"command line, window past the field",
       [&] {
         return Cli({"upload", "--to", pastWindow});
       },
       "option '--to' expects a number from 0 to 65535"},
      {"script, last window",
       [&] { return Script("qel.upload{from = " + window + ", to = " + window + "}"); }, ""},
      {"script, window past the field",
       [&] { return Script("qel.upload{to = " + pastWindow + "}"); }, scriptWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = c.run();
    if (c.expected.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    }
  }
}

}  // namespace
}  // namespace qel
