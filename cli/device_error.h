#pragma once
// The line the command line adds after the channel's own message when a
// device does not open: the device, the system's reason and what to do.

#include <string>

namespace qel::cli {

// For example "/dev/ttyUSB0: Permission denied (add your user to the
// dialout group)".
std::string DescribeOpenError(const std::string& device, int error);

}  // namespace qel::cli
