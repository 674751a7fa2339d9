#pragma once
// The system reset: the board is powered off and on by the user, announces
// itself with '&', gets '&' plus the reset string, and confirms with '!'. It
// runs on the plain byte stream (not block mode), on the calling thread.

#include <string>
#include <string_view>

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
};

class SystemReset {
 public:
  static constexpr size_t kMaxMessage = 18;  // '&' plus the string stays below 19 characters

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
