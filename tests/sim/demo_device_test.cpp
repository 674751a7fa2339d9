// The in-process demo device as a port back-end: reads, writes, waits that
// wake when the board has something to say, and power cycles.

#include "sim/board/demo_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

#include "tests/sim/board_harness.h"

namespace qel::sim {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::MakeFrame;

// Reads `n` bytes, or fewer when a wait brings nothing new.
std::vector<uint8_t> ReadSome(DemoDevice& dev, size_t n) {
  std::vector<uint8_t> out;
  uint8_t buf[256];
  while (out.size() < n) {
    int error = 0;
    const size_t want = std::min(sizeof buf, n - out.size());
    const long got = dev.Read(buf, want, &error);
    EXPECT_GE(got, 0);
    if (got > 0) {
      out.insert(out.end(), buf, buf + got);
      continue;
    }
    if (got < 0) break;
    dev.WaitReadable(10000);
    int e2 = 0;
    const long again = dev.Read(buf, want, &e2);
    if (again <= 0) break;
    out.insert(out.end(), buf, buf + again);
  }
  return out;
}

long Write(DemoDevice& dev, const std::vector<uint8_t>& bytes) {
  int error = 0;
  return dev.Write(bytes.data(), bytes.size(), 5000, &error);
}

TEST(DemoDevice, BannerEchoAndBlockMode) {
  DemoDevice dev;
  ASSERT_EQ(dev.Open("demo"), 0);
  EXPECT_EQ(dev.Configure(PortSettings{}, FlowControl::None), 0);
  const std::string banner = BoardConfig{}.banner;
  EXPECT_EQ(ReadSome(dev, banner.size()), Bytes(banner));
  EXPECT_EQ(Write(dev, Bytes("hi")), 2);
  EXPECT_EQ(ReadSome(dev, 2), Bytes("hi"));
  Write(dev, MakeFrame(block::kEnterBlockMode, 0));
  EXPECT_EQ(ReadSome(dev, 7), std::vector<uint8_t>(7, 0));
  EXPECT_EQ(dev.Inspect([](const Board& b) { return b.GetMode(); }), Board::Mode::Block);
}

TEST(DemoDevice, OpenOnceAndClosed) {
  DemoDevice dev;
  ASSERT_EQ(dev.Open("demo"), 0);
  EXPECT_EQ(dev.Open("demo"), EBUSY);
  dev.Close();
  uint8_t b;
  int error = 0;
  EXPECT_EQ(dev.Read(&b, 1, &error), -1);
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(dev.Write(&b, 1, 100, &error), -1);
  EXPECT_EQ(dev.Open("demo"), 0);
}

TEST(DemoDevice, WaitWakesWhenTheEraseIsDone) {
  BoardConfig config;
  config.eraseMsPerKiB = 100;
  DemoDevice dev(config);
  ASSERT_EQ(dev.Open("demo"), 0);
  ReadSome(dev, config.banner.size());
  Write(dev, MakeFrame(block::kEnterBlockMode, 0));
  ReadSome(dev, 7);
  Write(dev, MakeFrame(block::kEraseFlash, 0, {0, 0, 0x28, 0}));  // 10 KiB: one second
  uint8_t buf[16];
  int error = 0;
  EXPECT_EQ(dev.Read(buf, sizeof buf, &error), 0);  // not acknowledged before the erase ends
  EXPECT_EQ(ReadSome(dev, 7), std::vector<uint8_t>(7, 0));
}

TEST(DemoDevice, InterruptAndWritesWakeAWaitingReader) {
  DemoDevice dev;
  ASSERT_EQ(dev.Open("demo"), 0);
  ReadSome(dev, BoardConfig{}.banner.size());

  auto waiter = std::async(std::launch::async, [&] { dev.WaitReadable(60000); });
  std::this_thread::sleep_for(20ms);
  dev.Interrupt();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);

  auto reader = std::async(std::launch::async, [&] { return ReadSome(dev, 1); });
  std::this_thread::sleep_for(20ms);
  Write(dev, Bytes("z"));
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reader.get(), Bytes("z"));
}

TEST(DemoDevice, AWaitWithoutLimitSleepsUntilWoken) {
  // The reader thread waits with no limit on a quiet line; the wait must
  // sleep, not return at once (which turns the reader into a spin).
  DemoDevice dev;
  ASSERT_EQ(dev.Open("demo"), 0);
  ReadSome(dev, BoardConfig{}.banner.size());
  auto waiter = std::async(std::launch::async, [&] { dev.WaitReadable(-1); });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  dev.Interrupt();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
}

TEST(DemoDevice, OffersItsPowerSwitchThroughThePortInterface) {
  DemoDevice a;
  DemoDevice b;
  ASSERT_EQ(a.Open("demo"), 0);
  ASSERT_EQ(b.Open("demo"), 0);
  const size_t banner = BoardConfig{}.banner.size();
  ReadSome(a, banner);
  ReadSome(b, banner);
  PortBackend& port = a;
  PowerSwitch* power = port.GetPowerSwitch();
  ASSERT_NE(power, nullptr);
  power->PowerCycle();
  // Only the board behind that port restarts with its reset prompt.
  EXPECT_EQ(ReadSome(a, 1), Bytes("&"));
  Write(a, Bytes("&5AA5"));
  EXPECT_EQ(ReadSome(a, 1), Bytes("!"));
  uint8_t byte = 0;
  int error = 0;
  EXPECT_EQ(b.Read(&byte, 1, &error), 0);
  // A closed device's switch does nothing; opened again, the board starts
  // with its banner, not with a reset prompt left from the switch.
  b.Close();
  b.GetPowerSwitch()->PowerCycle();
  EXPECT_EQ(b.Read(&byte, 1, &error), -1);
  ASSERT_EQ(b.Open("demo"), 0);
  EXPECT_EQ(ReadSome(b, banner), Bytes(BoardConfig{}.banner));
}

}  // namespace
}  // namespace qel::sim

namespace qel::sim {
namespace {

TEST(DemoDevice, RegisteredUnderTheNameDemo) {
  RegisterDemoDevice();
  std::unique_ptr<PortBackend> port = CreatePortBackend("demo");
  ASSERT_NE(dynamic_cast<DemoDevice*>(port.get()), nullptr);
  ASSERT_EQ(port->Open("demo"), 0);
  auto& dev = static_cast<DemoDevice&>(*port);
  // The built-in board is the monitor: banner, prompt, and typed keys are
  // answered as a line, not echoed one by one.
  const std::string greeting = BoardConfig{}.banner + Board::kMonitorPrompt;
  EXPECT_EQ(ReadSome(dev, greeting.size()), Bytes(greeting));
  int error = 0;
  ASSERT_EQ(dev.Write(reinterpret_cast<const uint8_t*>("temp\r"), 5, 1000, &error), 5);
  const std::string answer = std::string("temp=21\r\n") + Board::kMonitorPrompt;
  EXPECT_EQ(ReadSome(dev, answer.size()), Bytes(answer));
  port->Close();
}

}  // namespace
}  // namespace qel::sim
