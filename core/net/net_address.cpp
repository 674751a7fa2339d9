#include "core/net/net_address.h"

#include <cctype>
#include <charconv>

namespace qel::net {
namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Sets the reason only when a place for it is given, and returns false so that a check can end
// with `return Fail(...)`.
bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool IsNetworkDevice(std::string_view device) {
  return StartsWithNoCase(device, kTcp) || StartsWithNoCase(device, kRfc2217);
}

bool ParseNetAddress(std::string_view device, NetAddress* out, std::string* why) {
  std::string_view rest;
  NetAddress address;
  if (StartsWithNoCase(device, kTcp)) {
    address.scheme = NetScheme::Tcp;
    rest = device.substr(kTcp.size());
  } else if (StartsWithNoCase(device, kRfc2217)) {
    address.scheme = NetScheme::Rfc2217;
    rest = device.substr(kRfc2217.size());
  } else {
    return Fail(why, "not a network address");
  }
  // A serial server's address ends with the port: a path after it (as in a
  // URL) is named as what it is, not as a bad port number.
  if (const size_t slash = rest.find('/');
      slash != std::string_view::npos && rest.rfind(':', slash) != std::string_view::npos) {
    // Reached when a '/' has a ':' somewhere before it: for rest "bench:2000/x" the slash is at 10
    // and a colon at 5, so the message quotes "/x". A slash with no colon before it, as in
    // "a/b:1", falls through, and the host check below rejects "a/b".
    if (why) {
      *why = "the address goes on after the port with '" + PrintableDevice(rest.substr(slash)) +
             "' (nothing may follow the port number)";
    }
    return false;
  }
  std::string_view host;
  std::string_view portText;
  // For "[::1]:80", close is 4, host is "::1" and the port text is "80". Anything but ':' right
  // after the ']' counts as a missing port.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail(why, "the IPv6 address has no closing ']'");
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':') return Fail(why, "the port number is missing");
    portText = rest.substr(1);
  } else {
    // The last colon splits host from port. For "a:b:1" the host would be "a:b", which is
    // rejected, so an IPv6 address without brackets never parses.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return Fail(why, "the port number is missing");
    host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return Fail(why, "an IPv6 address must be written in brackets, as [::1]");
    }
  }
  if (host.empty()) return Fail(why, "the host name is missing");
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects space, control bytes, DEL and the four characters listed; bytes from 0x80 up pass.
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '@' || c == '[' || c == ']') {
      return Fail(why, "the host name has a character a host name cannot have");
    }
  }
  if (portText.empty()) return Fail(why, "the port number is missing");
  int port = 0;
  // The whole text must be a base-10 number: "80x" stops short of the end, "+80" does not parse,
  // "-1" and "70000" fail the range check, and a number too large for int sets ec. "0080" is
  // accepted as 80.
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
    return Fail(why, "the port must be a number from 1 to 65535");
  }
  address.host.assign(host);
  address.port = port;
  *out = std::move(address);
  return true;
}

std::string PrintableDevice(std::string_view device) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(device.size());
  // "a\x01\\" becomes the text a\x01\\\\. Each backslash is doubled so that an escape cannot be
  // taken for a literal backslash. Bytes from 0x80 up are copied unchanged.
  for (char c : device) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (u < 0x20 || u == 0x7f) {
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 15];
    } else {
      text += c;
    }
  }
  return text;
}

std::string InvalidAddressText(std::string_view device, const std::string& why) {
  return PrintableDevice(device) + ": not a valid network address: " + why +
         " (expected tcp://HOST:PORT or rfc2217://HOST:PORT)";
}

// For host "bench" and port 2000 this gives "bench port 2000".
std::string DescribeServer(const NetAddress& address) {
  return PrintableDevice(address.host) + " port " + std::to_string(address.port);
}

}  // namespace qel::net
