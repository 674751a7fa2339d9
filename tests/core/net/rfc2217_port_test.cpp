// The RFC 2217 back-end against a serial server inside the test: what it
// sends for each setting, that it waits for the server's confirmations and
// names a refusal, that one limit and Ctrl+C bound the whole opening, and
// that a server flooding data before the port is ready costs bounded memory.

#include "core/net/rfc2217_port.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/net/net_error.h"
#include "core/net/net_options.h"
#include "core/serial/open_error.h"
#include "tests/support/com_port_server.h"

namespace qel::net {
namespace {

using test::ComPortServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The process-wide connect limit and cancel descriptor, set for one test.
class Rfc2217PortTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConnectTimeoutMs(5000); }
  void TearDown() override {
    SetConnectTimeoutMs(kDefaultConnectTimeoutMs);
    SetCancelFd(-1);
  }

  static PortSettings Settings(int baud, int bits, Parity parity, StopBits stop) {
    PortSettings s;
    s.baud = baud;
    s.dataBits = bits;
    s.parity = parity;
    s.stopBits = stop;
    return s;
  }
};

// More than the bound many times over.
constexpr size_t kFlood = 2 * 1024 * 1024;

// A server behaviour with the fields `set` changes.
template <typename Set>
ComPortServer::Behaviour Behave(Set set) {
  ComPortServer::Behaviour b;
  set(b);
  return b;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Rfc2217PortTest, SendsEachSettingAsTheServerReadsIt) {
  struct Case {
    PortSettings settings;
    std::vector<uint8_t> baud, bits, parity, stop;
  } cases[] = {
      {Settings(115200, 8, Parity::None, StopBits::One), {0, 1, 0xc2, 0}, {8}, {1}, {1}},
      {Settings(9600, 7, Parity::Odd, StopBits::Two), {0, 0, 0x25, 0x80}, {7}, {2}, {2}},
      {Settings(57600, 7, Parity::Even, StopBits::OneAndHalf), {0, 0, 0xe1, 0}, {7}, {3}, {3}},
      {Settings(300, 5, Parity::Mark, StopBits::One), {0, 0, 1, 0x2c}, {5}, {4}, {1}},
      {Settings(1200, 6, Parity::Space, StopBits::One), {0, 0, 4, 0xb0}, {6}, {5}, {1}},
      // 255 in a value is doubled on the wire and read back whole.
      {Settings(0xff, 8, Parity::None, StopBits::One), {0, 0, 0, 0xff}, {8}, {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.baud));
    ComPortServer server(ComPortServer::Behaviour{});
    Rfc2217Port port;
    ASSERT_EQ(port.Open(server.Device()), 0);
    ASSERT_EQ(port.Configure(c.settings, FlowControl::None), 0) << port.ConfigureErrorText();
    EXPECT_EQ(server.LastValue(comport::kSetBaudRate), c.baud);
    EXPECT_EQ(server.LastValue(comport::kSetDataSize), c.bits);
    EXPECT_EQ(server.LastValue(comport::kSetParity), c.parity);
    EXPECT_EQ(server.LastValue(comport::kSetStopSize), c.stop);
    // Flow control none, RTS off, then the purge of both buffers.
    const auto all = server.Subnegotiations();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3], (std::vector<uint8_t>{comport::kSetControl, 1}));
    EXPECT_EQ(all[all.size() - 2], (std::vector<uint8_t>{comport::kSetControl, 12}));
    EXPECT_EQ(all.back(), (std::vector<uint8_t>{comport::kPurgeData, 3}));
  }
}

TEST_F(Rfc2217PortTest, ConfigureWaitsForTheServersAnswersAndNamesARefusal) {
  SetConnectTimeoutMs(1500);
  const std::string server = "127.0.0.1 port ";
  struct Case {
    const char* name;
    ComPortServer::Behaviour behaviour;
    int result;
    std::string text;  // in ConfigureErrorText, after the device and the server
  } cases[] = {
      {"at once", ComPortServer::Behaviour{}, 0, ""},
      {"late", Behave([](auto& b) { b.answerAfter = 500ms; }), 0, ""},
      {"another baud rate", Behave([](auto& b) {
         b.differently = {{comport::kSetBaudRate, {0, 0, 0x25, 0x80}}};
       }),
       EINVAL, " refused the baud rate 115200 (it answered 9600)"},
      {"other parity and stop bits", Behave([](auto& b) {
         b.differently = {{comport::kSetParity, {3}}, {comport::kSetStopSize, {1}}};
       }),
       EINVAL, " refused the parity odd (it answered even); the stop bits 2 (it answered 1)"},
      {"never", Behave([](auto& b) { b.answer = ComPortServer::Answer::Never; }), ETIMEDOUT,
       " did not confirm the baud rate, data bits, parity, stop bits within 1.5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPortServer fake(c.behaviour);
    Rfc2217Port port;
    ASSERT_EQ(port.Open(fake.Device()), 0);
    const int result =
        port.Configure(Settings(115200, 8, Parity::Odd, StopBits::Two), FlowControl::None);
    EXPECT_EQ(result, c.result);
    if (c.text.empty()) {
      EXPECT_EQ(port.ConfigureErrorText(), "");
    } else {
      EXPECT_EQ(port.ConfigureErrorText(),
                fake.Device() + ": " + server + std::to_string(fake.Port()) + c.text);
    }
  }
}

TEST_F(Rfc2217PortTest, AServerWithoutPortControlIsNamed) {
  ComPortServer server(Behave([](auto& b) { b.agree = ComPortServer::Agree::Refuse; }));
  Rfc2217Port port;
  EXPECT_EQ(port.Open(server.Device()), kErrorComPortRefused);
  EXPECT_TRUE(Contains(DescribeOpenError(server.Device(), kErrorComPortRefused),
                       "does not offer RFC 2217 port control"));
}

TEST_F(Rfc2217PortTest, CtrlCEndsTheNegotiationAtEveryStep) {
  // The limit is far away: only the cancel can end these waits.
  SetConnectTimeoutMs(20000);
  struct Case {
    const char* name;
    ComPortServer::Behaviour behaviour;
    bool inOpen;  // the cancel meets the agreement, else the settings
  } cases[] = {
      {"agreement", Behave([](auto& b) { b.agree = ComPortServer::Agree::Never; }), true},
      {"settings", Behave([](auto& b) { b.answer = ComPortServer::Answer::Never; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPortServer server(c.behaviour);
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    SetCancelFd(cancel[0]);
    Rfc2217Port port;
    std::thread ctrlC([&] {
      std::this_thread::sleep_for(200ms);
      (void)!::write(cancel[1], "x", 1);
    });
    const auto start = Clock::now();
    int result = port.Open(server.Device());
    if (!c.inOpen) {
      ASSERT_EQ(result, 0);
      result = port.Configure(Settings(115200, 8, Parity::None, StopBits::One), FlowControl::None);
      EXPECT_TRUE(Contains(port.ConfigureErrorText(), "was cancelled"))
          << port.ConfigureErrorText();
    }
    ctrlC.join();
    EXPECT_EQ(result, ECANCELED);
    // A guard that the wait ended, far below the limit.
    EXPECT_LT(Clock::now() - start, 10s);
    SetCancelFd(-1);
    ::close(cancel[0]);
    ::close(cancel[1]);
  }
}

TEST_F(Rfc2217PortTest, TheSettingsWaitCountsAgainstTheOpensLimit) {
  // The server agrees just before the limit ends and never confirms the
  // settings: the limit is spent, so the settings fail as soon as they are
  // sent instead of waiting a second limit.
  SetConnectTimeoutMs(2000);
  ComPortServer server(Behave([](auto& b) {
    b.agreeAfter = 1800ms;
    b.answer = ComPortServer::Answer::Never;
  }));
  Rfc2217Port port;
  const auto start = Clock::now();
  ASSERT_EQ(port.Open(server.Device()), 0);
  EXPECT_EQ(port.Configure(Settings(115200, 8, Parity::None, StopBits::One), FlowControl::None),
            ETIMEDOUT);
  // One limit (2 s) with room for a slow machine; two limits would be 3.8 s
  // at the least.
  EXPECT_LT(Clock::now() - start, 3200ms);
  // The settings were sent all the same (the server saw them).
  EXPECT_TRUE(server.WaitForSubnegotiations(4));
}

TEST_F(Rfc2217PortTest, DataFloodedBeforeThePortIsReadyIsKeptWithinTheBound) {
  struct Case {
    const char* name;
    ComPortServer::Behaviour behaviour;
    int configured;  // Configure's result
  } cases[] = {
      {"before the agreement", Behave([](auto& b) { b.floodBeforeAgree = kFlood; }), 0},
      {"instead of the settings' answers", Behave([](auto& b) { b.floodInsteadOfAnswer = kFlood; }),
       ETIMEDOUT},
  };
  // Time enough to read the whole flood; the second case waits it out.
  SetConnectTimeoutMs(4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPortServer server(c.behaviour);
    Rfc2217Port port;
    ASSERT_EQ(port.Open(server.Device()), 0);
    EXPECT_EQ(port.Configure(Settings(115200, 8, Parity::None, StopBits::One), FlowControl::None),
              c.configured);
    // What the port kept from before: at most the bound (the flood has been
    // read to its end), and its loss is reported as an overrun.
    size_t kept = 0;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
      int error = 0;
      const long n = port.Read(buffer.data(), buffer.size(), &error);
      if (n <= 0) break;
      kept += static_cast<size_t>(n);
    }
    EXPECT_EQ(kept, Rfc2217Port::kEarlyLimit);
    EXPECT_NE(port.TakeLineErrors() & kLineErrorOverrun, 0u);
  }
}

TEST_F(Rfc2217PortTest, DataAfterTheAgreementReachesTheReaderUnchanged) {
  // "\xff\xff" is one 0xFF data byte; sent before the settings, it is kept
  // by the negotiation and handed to the first reads.
  ComPortServer server(
      Behave([](auto& b) { b.dataAfterAgree = std::string("board\xff\xff!", 8); }));
  Rfc2217Port port;
  ASSERT_EQ(port.Open(server.Device()), 0);
  ASSERT_EQ(port.Configure(Settings(115200, 8, Parity::None, StopBits::One), FlowControl::None), 0);
  std::string got;
  const auto until = Clock::now() + 10s;
  while (got.size() < 7 && Clock::now() < until) {
    uint8_t buffer[64];
    int error = 0;
    const long n = port.Read(buffer, sizeof buffer, &error);
    ASSERT_GE(n, 0) << error;
    if (n == 0) port.WaitReadable(100);
    got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, std::string("board\xff!", 7));
}

TEST_F(Rfc2217PortTest, AServerThatClosesTheConnectionIsToldAsSuch) {
  ComPortServer server(Behave([](auto& b) { b.closeAfterAgree = true; }));
  Rfc2217Port port;
  ASSERT_EQ(port.Open(server.Device()), 0);
  int error = 0;
  const auto until = Clock::now() + 10s;
  long n = 0;
  uint8_t byte = 0;
  while ((n = port.Read(&byte, 1, &error)) == 0 && Clock::now() < until) {
    port.WaitReadable(100);
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, kErrorServerClosed);
  EXPECT_EQ(SystemErrorText(error), "the server closed the connection");
}

}  // namespace
}  // namespace qel::net
