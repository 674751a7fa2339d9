#pragma once
// What the system knows of the board behind a serial device: for a USB
// serial adapter its USB serial number, vendor and product ids, and its
// stable name under /dev/serial/by-id. Nothing for a pseudo-terminal, a
// network port or a device the system does not describe.

#include <string>

namespace qel {

struct DeviceIdentity {
  std::string serialNumber;  // the USB device's serial number, "" when it has none
  std::string vendorId;      // four hex digits ("0403")
  std::string productId;     // four hex digits ("6001")
  std::string byId;          // the /dev/serial/by-id name (the link's file name), or ""

  // A USB device was found.
  bool Known() const { return !vendorId.empty() || !productId.empty(); }
};

// Reads it from sysfs (POSIX; an empty identity elsewhere for now). The
// roots are parameters so that a test can give a tree of its own.
DeviceIdentity ReadDeviceIdentity(const std::string& devicePath,
                                  const std::string& sysfsRoot = "/sys",
                                  const std::string& byIdFolder = "/dev/serial/by-id");

}  // namespace qel
