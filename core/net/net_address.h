#pragma once
// Device strings of network ports: "tcp://HOST:PORT" (the raw byte stream of
// a serial server) and "rfc2217://HOST:PORT" (Telnet with the COM port
// control option). HOST is a name, an IPv4 address or an IPv6 address in
// brackets ("[::1]"); PORT is 1..65535.

#include <string>
#include <string_view>

namespace qel::net {

enum class NetScheme { Tcp, Rfc2217 };

struct NetAddress {
  NetScheme scheme = NetScheme::Tcp;
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;
};

// True when the device string names a network port, well formed or not
// (it starts with one of the schemes, in any case).
bool IsNetworkDevice(std::string_view device);

// Parses a network device string. Returns false (with *why saying what is
// wrong, when given) for anything else or a malformed one.
bool ParseNetAddress(std::string_view device, NetAddress* out, std::string* why = nullptr);

// The line that names a malformed network device string and what is wrong
// with it (`why` as ParseNetAddress says it).
std::string InvalidAddressText(std::string_view device, const std::string& why);

// A device string as it may be printed: control characters and DEL are
// shown as \xNN (a backslash as \\), so that bytes a host name cannot
// have do not garble the line that names it.
std::string PrintableDevice(std::string_view device);

// "HOST port PORT", as errors name the server (the host printable).
std::string DescribeServer(const NetAddress& address);

}  // namespace qel::net
