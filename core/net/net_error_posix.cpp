/*
 * Turns a network device's failure code into one line that names the device, the server and the
 * reason. The device string is parsed again, and a malformed one is reported as such whatever the
 * code. Negative codes are the resolver's own codes. Known positive codes get their own wording,
 * and any other code is described by strerror. Both timeout messages quote the process-wide
 * connect limit.
 */
#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/net/net_address.h"
#include "core/net/net_error.h"
#include "core/net/net_options.h"

namespace qel::net {
namespace {

// The connection limit, as "5" or "0.5".
std::string Seconds() {
  char seconds[32];
  // %g drops trailing zeros: 5000 ms gives "5", 500 gives "0.5", 1500 gives "1.5".
  std::snprintf(seconds, sizeof seconds, "%g", ConnectTimeoutMs() / 1000.0);
  return seconds;
}

}  // namespace

std::string DescribeNetError(const std::string& raw, int error) {
  NetAddress address;
  std::string why;
  // A malformed address takes precedence over the error code.
  if (!ParseNetAddress(raw, &address, &why)) {
    return InvalidAddressText(raw, why);
  }
  const std::string device = PrintableDevice(raw);
  const std::string host = PrintableDevice(address.host);
  const std::string server = DescribeServer(address);
  // Resolver codes are stored negative. Where the platform's EAI_ constants are themselves
  // negative, the code goes to gai_strerror unchanged; otherwise its sign is flipped back.
  if (error < 0) {
    return device + ": host '" + host + "' not found (" +
           ::gai_strerror(EAI_NONAME < 0 ? error : -error) + ")";
  }
  switch (error) {
    case ECONNREFUSED:
      return device + ": connection refused by " + server +
             " (is the serial server running and listening there?)";
    case ETIMEDOUT:
      return device + ": no answer from " + server + " within " + Seconds() + " s";
    case kErrorNameTimeout:
      return device + ": the host name '" + host + "' was not resolved within " + Seconds() +
             " s (is a name server reachable?)";
    case ECANCELED:
      return device + ": connecting to " + server + " was cancelled";
    case kErrorComPortRefused:
      return device + ": " + server +
             " does not offer RFC 2217 port control (a raw TCP port is opened as tcp://)";
    case kErrorServerClosed:
      return device + ": " + server + " closed the connection";
    // Any other code, including a negative one, never reaches this line.
    default:
      return device + ": " + server + ": " + std::strerror(error);
  }
}

}  // namespace qel::net
