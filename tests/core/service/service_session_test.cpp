// Every service operation, on every way it can end, gives the main window
// back as it found it: enabled, the terminal running, the no-time-out flag
// down, the focus on the terminal, and each of them restored once. The
// operations run against the simulated board in process; a recording frame,
// user interface and reset dialog log what they are asked to do, and a case
// presses Cancel or makes the user interface throw at a chosen call.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/flash/system_reset.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"
#include "core/terminal/text_transmit.h"
#include "core/upload/upload_run.h"
#include "sim/board/demo_device.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

struct UiFailure : std::runtime_error {
  UiFailure() : std::runtime_error("the user interface failed") {}
};

enum class Action { None, Cancel, Throw };

// One log for the frame, the user interface and the dialog, in call order.
// At the `at`-th event named `trigger` the user presses Cancel or the call
// throws.
struct Script {
  std::vector<std::string> events;
  std::string trigger;
  int at = 1;
  Action action = Action::None;
  std::function<void()> cancel;
  int seen = 0;

  void Event(std::string event) {
    events.push_back(event);
    if (action == Action::None || event != trigger || ++seen != at) return;
    if (action == Action::Throw) throw UiFailure();
    cancel();
  }
  long Count(std::string_view event) const {
    return std::count(events.begin(), events.end(), event);
  }
};

class RecordingFrame : public ServiceFrame {
 public:
  RecordingFrame(CQELCOMM& comm, Script& script) : ServiceFrame(comm), script_(script) {}
  void SetTerminalPaused(bool paused) override {
    ServiceFrame::SetTerminalPaused(paused);
    script_.Event(paused ? "pause" : "resume");
  }
  void EnableMainWindow(bool enable) override {
    enabled = enable;
    script_.Event(enable ? "enable" : "disable");
  }
  void FocusTerminal() override { script_.Event("focus"); }
  void PumpMessagesUntilCancel() override { script_.Event("pump"); }

  bool enabled = true;

 private:
  Script& script_;
};

class RecordingUi : public test::ScriptedUi {
 public:
  explicit RecordingUi(Script& script) : script_(script) {}
  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override {
    script_.Event("ask");
    return ScriptedUi::Ask(text, buttons, icon);
  }
  void Tell(std::string_view text, Icon icon) override {
    script_.Event("tell");
    ScriptedUi::Tell(text, icon);
  }
  void Status(int id) override { script_.Event("status " + std::to_string(id)); }
  void BusyBegin(std::string_view) override { script_.Event("busy"); }
  void BusyEnd() override { script_.Event("busy-end"); }
  void ProgressBegin(int) override { script_.Event("progress"); }
  void ProgressEnd() override { script_.Event("progress-end"); }
  void ProgressStep() override { script_.Event("step"); }
  // The channel's pump while it waits for the board.
  void Pump() override { script_.Event("wait"); }

 private:
  Script& script_;
};

class RecordingDialog : public ResetDialog {
 public:
  RecordingDialog(Script& script, CQELCOMM& comm) : script_(script), comm_(comm) {}
  void Open() override { script_.Event("dialog"); }
  void AddStep(std::string_view text) override {
    script_.Event(std::string(text));
    // The user switches the board off and on as told.
    if (text == "Power on QEL-Nx") {
      PowerSwitch* power = comm_.GetPowerSwitch();
      ASSERT_NE(power, nullptr);
      power->PowerCycle();
    }
  }
  void Close() override { script_.Event("dialog-end"); }

 private:
  Script& script_;
  CQELCOMM& comm_;
};

enum class Op { FlashErase, FlashLoad, EraseAndLoad, SystemReset, TextTransmit, Upload };
enum class Exit { Success, Failure, Cancel, Exception };

const char* Name(Op op) {
  switch (op) {
    case Op::FlashErase:
      return "FlashErase";
    case Op::FlashLoad:
      return "FlashLoad";
    case Op::EraseAndLoad:
      return "EraseAndLoad";
    case Op::SystemReset:
      return "SystemReset";
    case Op::TextTransmit:
      return "TextTransmit";
    case Op::Upload:
      return "Upload";
  }
  return "?";
}

const char* Name(Exit exit) {
  switch (exit) {
    case Exit::Success:
      return "Success";
    case Exit::Failure:
      return "Failure";
    case Exit::Cancel:
      return "Cancel";
    case Exit::Exception:
      return "Exception";
  }
  return "?";
}

struct Case {
  Op op;
  Exit exit;
  std::vector<std::string> faults;  // of the board
  std::string trigger;              // where Cancel is pressed or the call throws
  int at = 1;
  ServiceResult result = ServiceResult::Done;  // not used for Exit::Exception
  bool missingFile = false;                    // the transmit's file is not there
  std::string resetString = "5AA5";
  // An exception inside a flash phase ends the operation as a failure (told
  // to the user) instead of leaving it.
  bool caught = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << Name(c.op) << " " << Name(c.exit);
}

const std::string kEnterStatus = "status " + std::to_string(ids::kEnterBlockMode);

// The board stops answering after the block-mode entry and the erase
// request, so the status read waits (without a time-out) until the Cancel.
const std::vector<std::string> kSilentStatus = {"silence-after:2"};
constexpr int kLongWait = 30;  // channel pumps: the wait for the status reply by then

const Case kCases[] = {
    {Op::FlashErase, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::FlashErase, Exit::Failure, {"not-clear:1"}, "", 1, ServiceResult::Failed},
    {Op::FlashErase, Exit::Cancel, kSilentStatus, "wait", kLongWait, ServiceResult::Cancelled},
    {Op::FlashErase, Exit::Exception, {}, kEnterStatus},

    {Op::FlashLoad, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::FlashLoad, Exit::Failure, {"program-error:0:-2"}, "", 1, ServiceResult::Failed},
    {Op::FlashLoad, Exit::Cancel, {}, "step", 1, ServiceResult::Cancelled},
    {Op::FlashLoad, Exit::Exception, {}, "step", 1, ServiceResult::Failed, false, "5AA5", true},

    {Op::EraseAndLoad, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::EraseAndLoad, Exit::Failure, {"reject:1"}, "", 1, ServiceResult::Failed},
    {Op::EraseAndLoad, Exit::Cancel, kSilentStatus, "wait", kLongWait, ServiceResult::Cancelled},
    {Op::EraseAndLoad,
     Exit::Exception,
     {"not-clear:1"},
     "ask",
     1,
     ServiceResult::Failed,
     false,
     "5AA5",
     true},

    {Op::SystemReset, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::SystemReset, Exit::Failure, {}, "", 1, ServiceResult::Failed, false, std::string(19, '5')},
    {Op::SystemReset, Exit::Cancel, {}, "pump", 1, ServiceResult::Cancelled},
    {Op::SystemReset, Exit::Exception, {}, "pump"},

    {Op::TextTransmit, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::TextTransmit, Exit::Failure, {}, "", 1, ServiceResult::Failed, true},
    {Op::TextTransmit, Exit::Cancel, {}, "pump", 1, ServiceResult::Cancelled},
    {Op::TextTransmit, Exit::Exception, {}, "pump"},

    // The upload's dialog runs between "dialog" and "dialog-end".
    {Op::Upload, Exit::Success, {}, "", 1, ServiceResult::Done},
    {Op::Upload, Exit::Failure, {"silence-after:0"}, "", 1, ServiceResult::Failed},
    {Op::Upload, Exit::Cancel, {"silence-after:0"}, "wait", 1, ServiceResult::Cancelled},
    {Op::Upload, Exit::Exception, {}, "dialog-end"},
};

class ServiceSessionPaths : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    script_.trigger = c.trigger;
    script_.at = c.at;
    script_.action = c.exit == Exit::Cancel      ? Action::Cancel
                     : c.exit == Exit::Exception ? Action::Throw
                                                 : Action::None;
    script_.cancel = [this] { frame_.StopService(); };

    static int serial = 0;
    const std::string device = "service-session-" + std::to_string(serial++);
    RegisterPortBackend(device, [faults = c.faults] {
      sim::FaultPlan plan;
      for (const std::string& fault : faults) {
        std::string error;
        EXPECT_TRUE(plan.Add(fault, &error)) << error;
      }
      sim::BoardConfig config;
      config.eraseMsPerKiB = 0;
      return std::make_unique<sim::DemoDevice>(config, std::move(plan));
    });
    comm_.SetDevice(device);
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
    // The banner of the power-on is terminal text.
    while (comm_.ReadBytes(1, true) && comm_.ReceiveArea()[0] != '\n') {
    }
    script_.events.clear();
    script_.seen = 0;

    dir_ = fs::temp_directory_path() / ("qel-session-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "image.bin").string();
    std::ofstream(file_, std::ios::binary) << std::string(3000, 'x');
  }
  void TearDown() override {
    comm_.SetPortOpen(false);
    fs::remove_all(dir_);
  }

  ServiceResult Run(const Case& c) {
    switch (c.op) {
      case Op::FlashErase:
        return FlashOperations(frame_, ui_).FlashErase(file_);
      case Op::FlashLoad:
        return FlashOperations(frame_, ui_).FlashLoad(file_, false);
      case Op::EraseAndLoad:
        return FlashOperations(frame_, ui_).EraseAndLoad(file_, false);
      case Op::SystemReset:
        return SystemReset(frame_, ui_, dialog_).Run(c.resetString, true);
      case Op::TextTransmit:
        return TextTransmit(frame_, ui_).Run(c.missingFile ? file_ + ".missing" : file_);
      case Op::Upload:
        return UploadRun(frame_, ui_)
            .Run(
                [this] {
                  script_.Event("dialog");
                  script_.Event("dialog-end");
                },
                false);
    }
    return ServiceResult::Failed;
  }

  // The events between an opening and its closing event alternate, start
  // with an opening and end closed.
  void ExpectPairs(const std::string& open, const std::string& close) {
    bool isOpen = false;
    for (const std::string& e : script_.events) {
      if (e == open) {
        EXPECT_FALSE(isOpen) << open << " twice";
        isOpen = true;
      } else if (e == close) {
        EXPECT_TRUE(isOpen) << close << " without " << open;
        isOpen = false;
      }
    }
    EXPECT_FALSE(isOpen) << open << " left";
  }

  Script script_;
  Profile profile_;
  RecordingUi ui_{script_};
  CQELCOMM comm_{profile_, ui_};
  RecordingFrame frame_{comm_, script_};
  RecordingDialog dialog_{script_, comm_};
  fs::path dir_;
  std::string file_;
};

TEST_P(ServiceSessionPaths, LeaveTheMainWindowAsTheyFoundIt) {
  const Case& c = GetParam();
  if (c.exit == Exit::Exception && !c.caught) {
    EXPECT_THROW(Run(c), UiFailure);
  } else if (c.exit == Exit::Exception) {
    ServiceResult result = ServiceResult::Done;
    EXPECT_NO_THROW(result = Run(c));
    EXPECT_EQ(result, c.result);
  } else {
    EXPECT_EQ(Run(c), c.result);
  }
  SCOPED_TRACE(::testing::PrintToString(script_.events));
  if (c.exit == Exit::Cancel || c.exit == Exit::Exception) {
    EXPECT_EQ(script_.seen, c.at) << "the case never reached " << c.trigger;
  }

  const bool entered = script_.Count("disable") != 0;
  EXPECT_EQ(entered, !(c.exit == Exit::Failure && (c.resetString.size() > 18 || c.missingFile)));
  EXPECT_EQ(script_.Count("disable"), entered ? 1 : 0);
  EXPECT_EQ(script_.Count("enable"), script_.Count("disable"));
  EXPECT_EQ(script_.Count("focus"), script_.Count("disable"));
  if (entered) {
    // The focus goes to the terminal after the window is enabled again.
    const auto& e = script_.events;
    EXPECT_LT(std::find(e.begin(), e.end(), "enable"), std::find(e.begin(), e.end(), "focus"));
  }
  ExpectPairs("disable", "enable");
  ExpectPairs("pause", "resume");
  ExpectPairs("busy", "busy-end");
  ExpectPairs("progress", "progress-end");
  ExpectPairs("dialog", "dialog-end");
  // Busy and progress windows never stand side by side.
  bool windowOpen = false;
  for (const std::string& e : script_.events) {
    if (e == "busy" || e == "progress") {
      EXPECT_FALSE(windowOpen);
      windowOpen = true;
    } else if (e == "busy-end" || e == "progress-end") {
      windowOpen = false;
    }
  }

  EXPECT_TRUE(frame_.enabled);
  EXPECT_FALSE(frame_.TerminalPaused());
  EXPECT_FALSE(comm_.NoTimeout());

  if (c.op == Op::Upload && (c.exit == Exit::Success || c.exit == Exit::Exception)) {
    // Block mode is left however the dialog ended: the board echoes again.
    comm_.WriteText("x");
    std::string echo;
    while (comm_.ReadBytes(1, true)) echo += static_cast<char>(comm_.ReceiveArea()[0]);
    EXPECT_EQ(echo, "x");
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(Name(info.param.op)) + Name(info.param.exit);
}

INSTANTIATE_TEST_SUITE_P(AllOperations, ServiceSessionPaths, ::testing::ValuesIn(kCases), CaseName);

// The session alone: the steps an operation gives back early are not
// given back again, and a throwing user interface does not keep the rest.
TEST(ServiceSession, GivesBackEarlyStepsOnceAndTheRestOnLeave) {
  Script script;
  Profile profile;
  RecordingUi ui(script);
  CQELCOMM comm(profile, ui);
  RecordingFrame frame(comm, script);
  {
    ServiceSession session(frame, ui);
    session.HoldNoTimeout();
    session.ShowBusy("busy");
    session.PauseTerminal();
    EXPECT_TRUE(comm.NoTimeout());
    session.ReleaseNoTimeout();
    EXPECT_FALSE(comm.NoTimeout());
    session.HoldNoTimeout();
    session.EnableWindow();
    session.ShowProgress(ids::kLoadFlashMemory);  // the busy window goes first
    session.Leave();
    session.Leave();
  }
  EXPECT_EQ(script.events,
            (std::vector<std::string>{"disable", "busy", "pause", "enable", "busy-end", "progress",
                                      "progress-end", "focus", "resume"}));
  EXPECT_FALSE(comm.NoTimeout());

  // A user interface that throws while the session gives back its window.
  script.events.clear();
  script.trigger = "busy-end";
  script.action = Action::Throw;
  script.seen = 0;
  {
    ServiceSession session(frame, ui);
    session.ShowBusy("busy");
    session.PauseTerminal();
    session.HoldNoTimeout();
    EXPECT_THROW(session.Leave(), UiFailure);
  }
  EXPECT_EQ(script.events, (std::vector<std::string>{"disable", "busy", "pause", "busy-end",
                                                     "enable", "focus", "resume"}));
  EXPECT_FALSE(comm.NoTimeout());
}

// A leave step that throws does not keep the steps after it: whichever step
// throws, and whether Leave or the destructor meets it, the window, the
// focus, the terminal and the no-time-out flag all come back, each once.
TEST(ServiceSession, LeaveGoesOnAfterAStepThrows) {
  struct LeaveCase {
    const char* step;  // the event whose call throws
    bool callLeave;    // the operation calls Leave; else only the destructor runs
  };
  const LeaveCase kLeaveCases[] = {
      {"busy-end", false}, {"enable", false}, {"focus", false}, {"resume", false},
      {"busy-end", true},  {"enable", true},  {"focus", true},  {"resume", true},
  };
  for (const LeaveCase& c : kLeaveCases) {
    SCOPED_TRACE(std::string(c.step) + (c.callLeave ? " in Leave" : " in the destructor"));
    Script script;
    Profile profile;
    RecordingUi ui(script);
    CQELCOMM comm(profile, ui);
    RecordingFrame frame(comm, script);
    {
      ServiceSession session(frame, ui);
      session.ShowBusy("busy");
      session.PauseTerminal();
      session.HoldNoTimeout();
      script.trigger = c.step;
      script.action = Action::Throw;
      if (c.callLeave) {
        EXPECT_THROW(session.Leave(), UiFailure);
      }
    }
    EXPECT_EQ(script.seen, 1) << "the step never ran";
    EXPECT_EQ(script.events, (std::vector<std::string>{"disable", "busy", "pause", "busy-end",
                                                       "enable", "focus", "resume"}));
    EXPECT_TRUE(frame.enabled);
    EXPECT_FALSE(frame.TerminalPaused());
    EXPECT_FALSE(comm.NoTimeout());
  }
}

}  // namespace
}  // namespace qel
