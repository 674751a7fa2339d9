#pragma once
// Opening the port of a command that talks to the board.

namespace qel {
class CQELCOMM;
}

namespace qel::cli {

// Opens the channel's port. When it cannot be opened the port is left
// closed and, after the channel's own message, the device and the cause are
// named on stderr; false then.
bool OpenCommandPort(CQELCOMM& comm);

}  // namespace qel::cli
