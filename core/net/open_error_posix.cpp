// DescribeOpenError and SystemErrorText, declared in core/serial/open_error.h
// for the channel; defined here in net/, which describes a network device's
// failure itself.

#include <cerrno>
#include <cstring>

#include "core/net/net_address.h"
#include "core/net/net_error.h"
#include "core/serial/open_error.h"

namespace qel {

std::string SystemErrorText(int error) {
  if (const char* text = net::NetCodeText(error)) return text;
  return std::strerror(error);
}

std::string OpenFailureText(const std::string& device, int error) {
  // A network port's codes are not all the system's (a name not found, no
  // port control): its reason is named in words alone.
  if (net::IsNetworkDevice(device)) return "Invalid port settings";
  return "Invalid port settings\nSee error message: " + std::to_string(error) + ".";
}

std::string WriteFailedText(const std::string& device, int error) {
  return "Error: writing to " + device + " failed (" + SystemErrorText(error) + ")";
}

bool IsSystemErrorCode(int error) {
  return error >= 0 && net::NetCodeText(error) == nullptr;
}

bool IsDeviceGoneError(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

std::string LineLostCause(int readError) {
  // A server that gives its port to a newer client closes the old
  // connection, or resets it with data still unread.
  if (readError == net::kErrorServerClosed || readError == ECONNRESET) {
    return "the server closed the connection (another client may have taken the port)";
  }
  return "the board's line is gone";
}

std::string DescribeOpenError(const std::string& device, int error) {
  if (net::IsNetworkDevice(device)) return net::DescribeNetError(device, error);
  std::string text = device + ": " + SystemErrorText(error);
  switch (error) {
    case EACCES:
    case EPERM:
      text += " (add your user to the dialout group)";
      break;
    case EBUSY:
      text += " (another program has the port open)";
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      text += " (is the board plugged in? 'qelterm-cli ports' lists the ports)";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace qel
