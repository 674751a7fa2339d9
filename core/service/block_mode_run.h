#pragma once
// RunInBlockMode: an operation that needs the board in block mode and
// nothing else of the flash sequence (the upload, the restart). The main
// window is disabled behind the busy window while block mode is entered;
// the operation's body runs only once the board is in; block mode is left
// afterwards, with a reset when asked, and the terminal gets the line and
// the focus back on every way out.

#include <functional>
#include <string_view>

#include "core/service/service_session.h"

namespace qel {

class ServiceFrame;
class ServiceUi;

// Runs `inBlockMode` while the board is in block mode. Failed (after "Can't
// start Block mode") or Cancelled when block mode could not be entered;
// otherwise Done, whatever `inBlockMode` did. `leaveResult`, when given,
// gets the answer to the exit request (0: the board confirmed it; 1: it did
// not, CQELCOMM::LastProtocolError tells why); it stays 1 when block mode
// was not entered.
ServiceResult RunInBlockMode(ServiceFrame& frame, ServiceUi& ui, std::string_view busyText,
                             const std::function<void()>& inBlockMode, bool reset,
                             int* leaveResult = nullptr);

// The board starts again and keeps its flash: block mode is entered and
// left with a reset (request 0x60), as the upload does when it resets after.
// Done when the board confirmed the exit; Failed (with a message naming the
// cause) or Cancelled otherwise. Nothing is erased.
ServiceResult RestartBoard(ServiceFrame& frame, ServiceUi& ui);

// The busy text of the restart and the message of an exit that was not
// confirmed, as the user sees them.
inline constexpr std::string_view kRestartBusyText = "Restart QEL-Nx ...";
inline constexpr std::string_view kRestartNotConfirmedText =
    "The board did not confirm the restart";

}  // namespace qel
