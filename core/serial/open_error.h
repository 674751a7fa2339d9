#pragma once
// The line added after the channel's own message when a device does not
// open: the device, the system's reason and what to do about it.

#include <string>

namespace qel {

// For example "/dev/ttyUSB0: Permission denied (add your user to the
// dialout group)". `error` is the code the port back-end's Open returned
// (errno on POSIX, a system error code on Windows).
std::string DescribeOpenError(const std::string& device, int error);

// The channel's own message when a device does not open: "Invalid port
// settings" with the system's error code, or, for a network device (whose
// codes are partly its own: a host not found, no port control), the fixed
// text alone; the reason follows it (DescribeOpenError).
std::string OpenFailureText(const std::string& device, int error);

// The message of a write the system refused, with its reason: the fixed
// text of the Windows build (which names the Windows call), elsewhere
// "Error: writing to DEVICE failed (reason)".
std::string WriteFailedText(const std::string& device, int error);

// False for the codes a back-end has of its own beside the system's (a
// network port's: the server closed the connection, no port control, ...),
// whose number means nothing to the user.
bool IsSystemErrorCode(int error);

// True for the codes a read or a write fails with once the device itself
// has gone (a USB adapter unplugged): the line will not come back until
// the port is opened again. A time-out or a refused setting is not one.
bool IsDeviceGoneError(int error);

// Why the board's line ended, from the code its reader ended with: a
// serial server that ended the connection itself (so it hands the port to
// another client) "the server closed the connection (another client may
// have taken the port)", anything else "the board's line is gone".
std::string LineLostCause(int readError);

// The system's own text for an error code (errno on POSIX, a system error
// code on Windows), for example "Input/output error".
std::string SystemErrorText(int error);

}  // namespace qel
