// Network device strings and the texts of their failures.

#include "core/net/net_address.h"

#include <gtest/gtest.h>

#include <string>

#include "core/net/net_error.h"
#include "core/serial/open_error.h"

#ifndef _WIN32
#include <netdb.h>

#include <cerrno>
#endif

namespace qel::net {
namespace {

TEST(NetAddress, ParsesHostAndPortOfBothSchemes) {
  struct Case {
    std::string device;
    NetScheme scheme;
    std::string host;
    int port;
  } cases[] = {
      {"tcp://127.0.0.1:2000", NetScheme::Tcp, "127.0.0.1", 2000},
      {"rfc2217://bench-3.lab:7001", NetScheme::Rfc2217, "bench-3.lab", 7001},
      {"RFC2217://[::1]:65535", NetScheme::Rfc2217, "::1", 65535},
      {"Tcp://h:1", NetScheme::Tcp, "h", 1},
  };
  // Each string must count as a network device and also parse into the expected scheme, host and
  // port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_TRUE(IsNetworkDevice(c.device));
    NetAddress a;
    ASSERT_TRUE(ParseNetAddress(c.device, &a));
    EXPECT_EQ(a.scheme, c.scheme);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
}

// Each failure has one fixed reason text, and these same texts reappear inside the open error
// messages tested below, so a change of wording here shows up there too.
TEST(NetAddress, RejectsMalformedStringsSayingWhy) {
  struct Case {
    std::string device;
    std::string why;
  } cases[] = {
      {"tcp://host", "the port number is missing"},
      {"tcp://:2000", "the host name is missing"},
      {"rfc2217://host:0", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:65536", "the port must be a number from 1 to 65535"},
      {"tcp://host:20x", "the port must be a number from 1 to 65535"},
      {"tcp://host:", "the port number is missing"},
      {"tcp://::1:2000", "an IPv6 address must be written in brackets, as [::1]"},
      {"tcp://[::1:2000", "the IPv6 address has no closing ']'"},
      {"tcp://a b:2000", "the host name has a character a host name cannot have"},
      {"tcp://user@h:2000", "the host name has a character a host name cannot have"},
      // A path after the port is named as such, not blamed on the port.
      {"tcp://host:2001/extra",
       "the address goes on after the port with '/extra' (nothing may follow the port number)"},
      {"rfc2217://[::1]:2001/",
       "the address goes on after the port with '/' (nothing may follow "
       "the port number)"},
      {"tcp://host/x:2001", "the host name has a character a host name cannot have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    NetAddress a;
    std::string why;
    // The parse above passes no reason pointer; this form fills `why` with the text of the first
    // rule broken.
    EXPECT_FALSE(ParseNetAddress(c.device, &a, &why));
    EXPECT_EQ(why, c.why);
  }
  // Only the two schemes followed by "://" count: a device path, a bare name, a Windows port name,
  // a single slash and any other scheme are not network devices.
  for (const char* other : {"/dev/ttyUSB0", "demo", "COM3", "tcp:/h:1", "udp://h:1"}) {
    EXPECT_FALSE(IsNetworkDevice(other)) << other;
  }
}

#ifndef _WIN32
// Each text starts with the device as given and names the host and port. A failed lookup arrives
// as a negative code whatever the sign of the platform's EAI_ values, and the k-named codes have
// wordings of their own for a name timeout, a refused port option and a closed connection. An
// error with no wording of its own, such as ECONNRESET, ends with the C library's text.
TEST(NetError, NamesTheServerAndTheReason) {
  struct Case {
    std::string device;
    int error;
    std::string text;
  } cases[] = {
      {"tcp://bench:2000", ECONNREFUSED,
       "tcp://bench:2000: connection refused by bench port 2000 (is the serial server running "
       "and listening there?)"},
      {"rfc2217://bench:2000", ETIMEDOUT,
       "rfc2217://bench:2000: no answer from bench port 2000 within 5 s"},
      {"rfc2217://nohost:2000", EAI_NONAME < 0 ? EAI_NONAME : -EAI_NONAME,
       std::string("rfc2217://nohost:2000: host 'nohost' not found (") +
           ::gai_strerror(EAI_NONAME) + ")"},
      {"rfc2217://bench:2000", kErrorNameTimeout,
       "rfc2217://bench:2000: the host name 'bench' was not resolved within 5 s (is a name "
       "server reachable?)"},
      {"rfc2217://bench:2000", kErrorComPortRefused,
       "rfc2217://bench:2000: bench port 2000 does not offer RFC 2217 port control (a raw TCP "
       "port is opened as tcp://)"},
      {"tcp://bench:2000", ECONNRESET,
       "tcp://bench:2000: bench port 2000: Connection reset by peer"},
      {"tcp://bench:2000", kErrorServerClosed,
       "tcp://bench:2000: bench port 2000 closed the connection"},
      // Control characters are shown, not sent to the terminal.
      {"tcp://be\x1b[2Jnch:2000", EINVAL,
       "tcp://be\\x1b[2Jnch:2000: not a valid network address: the host name has a character "
       "a host name cannot have (expected tcp://HOST:PORT or rfc2217://HOST:PORT)"},
      {"tcp://bench", EINVAL,
       "tcp://bench: not a valid network address: the port number is missing (expected "
       "tcp://HOST:PORT or rfc2217://HOST:PORT)"},
  };
  // With EINVAL the device is parsed again and the parser's reason is quoted, so control bytes
  // appear as \x escapes and the message keeps the parser's wording.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The open error of a network device is this text.
    EXPECT_EQ(DescribeOpenError(c.device, c.error), c.text);
  }
}
#endif

}  // namespace
}  // namespace qel::net
