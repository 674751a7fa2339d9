#pragma once
// Opening the port of a command that talks to the board.

#include <string>

namespace qel {
class CQELCOMM;
}

namespace qel::cli {

// Opens the channel's port. When it cannot be opened, or its line settings
// could not be applied (a serial server that refused one), the port is left
// closed and the device and the cause are named on stderr, once (the
// command line's channel tells nothing of its own then); false then.
bool OpenCommandPort(CQELCOMM& comm);

// The line that names settings the open could not apply: the back-end's
// own (the server, the setting, its answer) or the device, the settings and
// the system's reason.
std::string SettingsNotAppliedText(const CQELCOMM& comm);

}  // namespace qel::cli
