// DescribeOpenError and SystemErrorText, declared in core/serial/open_error.h
// for the channel; defined here in net/, which describes a network device's
// failure itself.

#include <windows.h>

#include "core/net/net_address.h"
#include "core/net/net_error.h"
#include "core/serial/open_error.h"

namespace qel {

// The network layer's own codes are named first. Any other code goes to FormatMessageA, and
// trailing CR, LF, spaces and periods are stripped, so "Access is denied.\r\n" becomes "Access is
// denied".
std::string SystemErrorText(int error) {
  if (const char* text = net::NetCodeText(error)) return text;
  char buffer[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, buffer, sizeof buffer, nullptr);
  // FormatMessageA returns 0 for a code it does not know, which leaves the text empty and leads to
  // the fallback below.
  std::string reason(buffer, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  // For example: "system error 1234".
  if (reason.empty()) reason = "system error " + std::to_string(error);
  return reason;
}

std::string OpenFailureText(const std::string& device, int error) {
  // A network device's codes are not all Windows codes, so no number is shown for it.
  if (net::IsNetworkDevice(device)) return "Invalid port settings";
  return "Invalid port settings\nSee error message: " + std::to_string(error) + ".";
}

std::string WriteFailedText(const std::string& device, int error) {
  (void)device;
  // The device is not named; the text names the Windows call that failed.
  return "Error: WriteFile() failed (" + SystemErrorText(error) + ")";
}

bool IsSystemErrorCode(int error) {
  // Negative resolver codes and the network layer's own codes are not system codes.
  return error >= 0 && net::NetCodeText(error) == nullptr;
}

bool IsDeviceGoneError(int error) {
  // These Windows error codes are the ones treated as the device having gone away.
  switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

// 10054 is the Winsock code for a connection reset by the peer.
std::string LineLostCause(int readError) {
  // A server that gives its port to a newer client closes the old
  // connection, or resets it with data still unread.
  if (readError == net::kErrorServerClosed || readError == 10054 /* WSAECONNRESET */) {
    return "the server closed the connection (another client may have taken the port)";
  }
  return "the board's line is gone";
}

std::string DescribeOpenError(const std::string& device, int error) {
  // Network devices get the network wording. Serial ports get the system text plus a hint; access
  // denied and a sharing violation both read as another program holding the port.
  if (net::IsNetworkDevice(device)) return net::DescribeNetError(device, error);
  std::string text = device + ": " + SystemErrorText(error);
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      text += " (another program has the port open)";
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      text += " (is the board plugged in? 'qelterm-cli ports' lists the ports)";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace qel
