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

// For example "rfc2217://bench:2000: connection refused by bench port 2000".
std::string DescribeNetError(const std::string& device, int error);

}  // namespace qel::net
