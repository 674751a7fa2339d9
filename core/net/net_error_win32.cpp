/*
 * Names only the unsupported-platform code in words; every other code appears as its number.
 */
#include <string>

#include "core/net/net_error.h"

namespace qel::net {

std::string DescribeNetError(const std::string& device, int error) {
  if (error == kErrorNotSupported) {
    return device + ": network ports are not supported on this platform";
  }
  return device + ": error " + std::to_string(error);
}

}  // namespace qel::net
