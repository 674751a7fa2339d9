#pragma once
// The line added after the channel's own message when a device does not
// open: the device, the system's reason and what to do about it.

#include <string>

namespace qel {

// For example "/dev/ttyUSB0: Permission denied (add your user to the
// dialout group)". `error` is the code the port back-end's Open returned
// (errno on POSIX, a system error code on Windows).
std::string DescribeOpenError(const std::string& device, int error);

// The system's own text for an error code (errno on POSIX, a system error
// code on Windows), for example "Input/output error".
std::string SystemErrorText(int error);

}  // namespace qel
