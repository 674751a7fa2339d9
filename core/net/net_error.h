#pragma once
// The line that names a network port's failure: the server (host and port)
// and the reason, for the codes the network back-ends return.

#include <string>

namespace qel::net {

// Codes of their own beside the system's error numbers: resolver failures
// are kept as the resolver's (negative) codes; these are positive and far
// from any errno.
inline constexpr int kErrorComPortRefused = 0x51E0;  // the server has no port control
inline constexpr int kErrorNotSupported = 0x51E1;    // no network ports on this platform
inline constexpr int kErrorNameTimeout = 0x51E2;     // the host name lookup took too long
// The server ended the connection itself (an orderly close, not a reset): it
// was stopped, or it gave the port to another client.
inline constexpr int kErrorServerClosed = 0x51E3;

// The reason a code of the above stands for, in words, without the device
// or the server; null for any other code (the system's own).
inline const char* NetCodeText(int error) {
  switch (error) {
    case kErrorComPortRefused:
      return "the server does not offer RFC 2217 port control";
    case kErrorNotSupported:
      return "network ports are not supported on this platform";
    case kErrorNameTimeout:
      return "the host name lookup took too long";
    case kErrorServerClosed:
      return "the server closed the connection";
    default:
      return nullptr;
  }
}

// For example "rfc2217://bench:2000: connection refused by bench port 2000".
std::string DescribeNetError(const std::string& device, int error);

}  // namespace qel::net
