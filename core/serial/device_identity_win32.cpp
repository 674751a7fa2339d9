/*
 * Returns an empty identity for any device, so Known() is false.
 */
#include "core/serial/device_identity.h"

namespace qel {

DeviceIdentity ReadDeviceIdentity(const std::string&, const std::string&, const std::string&) {
  return {};
}

}  // namespace qel
