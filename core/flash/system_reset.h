#pragma once
// The system reset: the board is powered off and on by the user, announces
// itself with '&', gets '&' plus the reset string, and confirms with '!'; the
// board then erases its flash. It runs on the plain byte stream (not block
// mode), on the calling thread. A board that has to start again with its
// flash kept is restarted instead (RestartBoard, core/service).

#include <string>
#include <string_view>

#include "core/app/board_limits.h"
#include "core/service/service_session.h"

namespace qel {

class ServiceFrame;
class ServiceUi;

// The modeless dialog that lists the steps ("System Reset with Flash Erase").
// Its Cancel button runs the frame's stop-service action and closes it.
class ResetDialog {
 public:
  virtual ~ResetDialog() = default;
  virtual void Open() = 0;
  virtual void AddStep(std::string_view text) = 0;
  virtual void Close() = 0;
  // The moments the user (or the program, for a board whose supply it
  // switches) is to switch the board off, and on again: each right after
  // the step that asks for it.
  virtual void PowerOffAsked() {}
  virtual void PowerOnAsked() {}
};

// The steps that ask the user to switch the board off and on, as the dialog
// lists them; what the board sent before them is dropped.
inline constexpr std::string_view kPowerOffStep = "Power off QEL-Nx";
inline constexpr std::string_view kPowerOnStep = "Power on QEL-Nx";

class SystemReset {
 public:
  static constexpr size_t kMaxMessage = kResetStringMaxLength;

  SystemReset(ServiceFrame& frame, ServiceUi& ui, ResetDialog& dialog);

  // Runs the whole sequence with the given reset string (the profile's
  // "Termi"/"ResetStr"). `confirmed` skips the first question (the CLI's --yes).
  ServiceResult Run(std::string_view resetString, bool confirmed = false);

 private:
  // Reads bytes until `wanted` arrives or the cancel flag is raised; other
  // bytes are dropped. True when `wanted` was read.
  bool WaitFor(char wanted);

  ServiceFrame& frame_;
  ServiceUi& ui_;
  ResetDialog& dialog_;
};

}  // namespace qel
