// The Win32 serial back-end on a real COM port: run under Wine by
// com_port_test.sh, which maps the port named in QEL_COM to a pseudo-terminal
// served by qelsim. Without QEL_COM every test is skipped.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "core/serial/win32_port.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ScriptedUi;

// Generous: the limit only keeps a broken wake-up from hanging the run.
constexpr auto kWatchdog = 20s;

std::string ComPortName() {
  const char* name = std::getenv("QEL_COM");
  return name == nullptr ? std::string() : std::string(name);
}

class ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = ComPortName();
    if (name_.empty()) GTEST_SKIP() << "QEL_COM names no COM port";
  }

  // Reads until `want` has come (after whatever came before it) or the
  // watchdog runs out; WaitReadable sleeps between reads.
  static std::string ReadUntil(Win32Port& port, const std::string& want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + kWatchdog;
    uint8_t buffer[256];
    while (!got.ends_with(want) && std::chrono::steady_clock::now() < end) {
      int error = 0;
      const long n = port.Read(buffer, sizeof buffer, &error);
      EXPECT_GE(n, 0) << "read error " << error;
      if (n < 0) break;
      if (n == 0) {
        port.WaitReadable(1000);
      } else {
        got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      }
    }
    return got;
  }

  // Reads until the line has been quiet for a moment.
  static void Drain(Win32Port& port) {
    uint8_t buffer[256];
    int error = 0;
    for (int rounds = 0; rounds < 1000; ++rounds) {
      port.WaitReadable(300);
      if (port.Read(buffer, sizeof buffer, &error) <= 0) return;
    }
  }

  static long Send(Win32Port& port, const std::string& text) {
    int error = 0;
    return port.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 5000, &error);
  }

  std::string name_;
};

TEST_F(ComPort, OpensConfiguresAndEchoes) {
  Win32Port port;
  ASSERT_EQ(port.Open("\\\\.\\" + name_), 0);
  PortSettings settings;
  ASSERT_TRUE(ParsePortSettings("115200,n,8,1", &settings));
  EXPECT_EQ(port.Configure(settings, FlowControl::None), 0);
  ASSERT_EQ(Send(port, "Hello QEL\r"), 10);
  const std::string got = ReadUntil(port, "Hello QEL\r\n");
  EXPECT_TRUE(got.ends_with("Hello QEL\r\n")) << got;

  // A second opener is refused while the port is held (Wine does not keep
  // serial devices to one opener).
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
    Win32Port second;
    EXPECT_NE(second.Open("\\\\.\\" + name_), 0);
  }
}

TEST_F(ComPort, AWaitingReaderWakesForBytesAndForInterrupt) {
  Win32Port port;
  ASSERT_EQ(port.Open("\\\\.\\" + name_), 0);
  Drain(port);  // the banner, and whatever else is waiting
  for (const char* how : {"bytes", "interrupt"}) {
    auto waiter = std::async(std::launch::async, [&port] { port.WaitReadable(-1); });
    // A wait without a limit sleeps while nothing comes.
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout) << how;
    if (std::string(how) == "bytes") {
      ASSERT_EQ(Send(port, "x"), 1);
    } else {
      port.Interrupt();
    }
    ASSERT_EQ(waiter.wait_for(kWatchdog), std::future_status::ready) << how;
    if (std::string(how) == "bytes") {
      EXPECT_EQ(ReadUntil(port, "x"), "x");
    }
  }
}

TEST_F(ComPort, ChannelCarriesTextBothWays) {
  Profile profile;
  ASSERT_TRUE(profile.WriteProfileStringA("Ports", "COM1", "\\\\.\\" + name_));
  ScriptedUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetPortNumber(1);
  comm.SetPortSettings("115200,n,8,1");
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  EXPECT_TRUE(ui.Messages().empty());

  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "line" + std::to_string(i) + " ";
  ASSERT_EQ(comm.WriteText(text), 0);
  std::string echo;
  uint8_t byte = 0;
  while (echo.size() < 100000 && !echo.ends_with(text.substr(text.size() - 20)) &&
         comm.ReadByte(&byte)) {
    echo += static_cast<char>(byte);
  }
  EXPECT_NE(echo.find(text), std::string::npos) << echo.size() << " bytes came back";
  comm.SetPortOpen(false);
}

}  // namespace
}  // namespace qel
