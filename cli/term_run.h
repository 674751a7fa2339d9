#pragma once
// The running `term` session: the parts that exist only while it runs (the
// open channel, the view, the display loop, the direct receiver and the log)
// and what every part of the terminal does with them: notices, holding and
// resuming the board's text, and the escape key's name. Made by
// TermSession::Run once the port is open; the terminal's commands, its line
// prompt and its reconnect hold it by reference for as long as they live.

#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace qel {
class CQELCOMM;
class DisplayLoop;
class LogFile;
class Profile;
}  // namespace qel

namespace qel::cli {

class CliUi;
class DirectReceiver;
class StdoutView;
class WakingUi;

// What the terminal prefixes to its own lines.
inline constexpr std::string_view kTermPrefix = "qelterm-cli: ";

// After a command of the escape key: the terminal goes on, or ends.
enum class TermNext { Go, Quit };

class TermRun {
 public:
  TermRun(CQELCOMM& comm, Profile& profile, CliUi& ui, WakingUi& waking, const CommandLine& cl,
          int inFd, int wakeFd, StdoutView& view, DisplayLoop& loop, DirectReceiver& receiver,
          LogFile& log)
      : comm(comm),
        profile(profile),
        ui(ui),
        waking(waking),
        cl(cl),
        inFd(inFd),
        wakeFd(wakeFd),
        view(view),
        loop(loop),
        receiver(receiver),
        log(log) {}
  TermRun(const TermRun&) = delete;
  TermRun& operator=(const TermRun&) = delete;

  CQELCOMM& comm;
  Profile& profile;
  CliUi& ui;
  WakingUi& waking;  // the channel's user interface while the session runs
  const CommandLine& cl;
  const int inFd;    // the keyboard or the pipe
  const int wakeFd;  // written to wake the session's wait
  StdoutView& view;
  DisplayLoop& loop;
  DirectReceiver& receiver;
  LogFile& log;
  bool echo = false;  // local echo of the typed keys

  // Receiving: this thread reads the port itself where the port can be
  // waited on, else the display loop's thread shows the ring's bytes.
  void StartReceiving();
  // The ring takes the board's bytes while a question, a service or a
  // script runs; Resume shows them again.
  void HoldDisplay();
  void ResumeDisplay();
  // Wakes the session's wait (a write failed: the line is looked at).
  void Wake() const;
  // A line of the terminal itself, prefixed.
  void Notice(const std::string& text) const;
  char EscapeKey() const;
  std::string KeyName() const;

 private:
  bool heldDirect_ = false;  // a hold ended the direct receive
};

}  // namespace qel::cli
