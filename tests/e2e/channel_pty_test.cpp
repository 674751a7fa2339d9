// The channel on a real pseudo-terminal: bytes both ways, the ring under a
// stalled consumer, exclusive open, missing devices, line settings and flow
// control as the tty driver holds them, and a line that goes away.

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using Message = test::ScriptedUi::Message;
using test::Pty;
using test::ScriptedUi;

class ChannelPty : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    comm.SetDevice(pty.path());
  }
  void TearDown() override { comm.SetPortOpen(false); }

  void Open() {
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.IsPortOpen());
    ASSERT_TRUE(ui.Messages().empty()) << ui.Messages()[0].text;
  }
  std::vector<uint8_t> ReadAll(size_t count, int chunk) {
    std::vector<uint8_t> got;
    while (got.size() < count) {
      int n = std::min<int>(chunk, int(count - got.size()));
      if (!comm.ReadBytes(n, true)) break;
      got.insert(got.end(), comm.ReceiveArea(), comm.ReceiveArea() + n);
    }
    return got;
  }

  Pty pty;
  Profile profile;
  ScriptedUi ui;
  CQELCOMM comm{profile, ui};
};

TEST_F(ChannelPty, BytesBothWays) {
  Open();
  const std::string fromBoard("hello\0\xFF\r\n", 9);
  ASSERT_TRUE(pty.Write(fromBoard));
  ASSERT_TRUE(comm.ReadBytes(9, true));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(comm.ReceiveArea()), 9), fromBoard);

  EXPECT_EQ(comm.WriteText("ping\r"), 0);
  EXPECT_EQ(pty.Read(5), (std::vector<uint8_t>{'p', 'i', 'n', 'g', '\r'}));
}

// Nobody reads the other side: the line's output queue fills and the write
// waits for room. The abort request (Cancel, Ctrl+C) ends it at once as
// cancelled, not at its own time limit, and is taken by it; the line is
// usable afterwards.
TEST_F(ChannelPty, AbortEndsAWriteThatWaitsForRoom) {
  Open();
  const std::vector<uint8_t> block(1 << 20, 'x');
  std::promise<ProtocolError> result;
  std::thread writer([&] { result.set_value(comm.Channel().Write(block.data(), block.size())); });
  // The write has begun once bytes reach the other side; by then the queue
  // is (or soon is) full and the write waits.
  pollfd begun = {pty.master(), POLLIN, 0};
  ASSERT_EQ(::poll(&begun, 1, 5000), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  comm.SetAbortRequest(true);
  auto ended = result.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  writer.join();
  EXPECT_EQ(ended.get(), ProtocolError::Cancelled);
  EXPECT_FALSE(comm.AbortRequested());

  // Room again: the next write goes through whole.
  std::thread drain([&] { pty.Read(block.size() + 3, 1000); });
  EXPECT_EQ(comm.WriteText("ok\r"), 0);
  drain.join();
}

TEST_F(ChannelPty, AnsiOffSwitchDecidesTheBytesOnTheWire) {
  Open();
  struct Row {
    const char* ansiOff;  // null: key absent
    std::vector<uint8_t> wire;
  };
  const Row rows[] = {
      {nullptr, {0x84, 0x9A, 'x'}}, {"1", {0x84, 0x9A, 'x'}}, {"0", {0xE4, 0xDC, 'x'}}};
  for (const Row& row : rows) {
    if (row.ansiOff) profile.WriteProfileStringA("View", "AnsiOff", row.ansiOff);
    EXPECT_EQ(comm.WriteText("\xE4\xDCx"), 0);
    EXPECT_EQ(pty.Read(3), row.wire) << "AnsiOff " << (row.ansiOff ? row.ansiOff : "absent");
  }
}

TEST_F(ChannelPty, StalledConsumerGetsEveryByteInOrder) {
  Open();
  std::vector<uint8_t> sent(256 * 1024);
  uint32_t x = 12345;
  for (auto& b : sent) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::thread board([&] { pty.Write(sent.data(), sent.size()); });
  // Let the ring and the tty buffers fill up before the consumer starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<uint8_t> got = ReadAll(sent.size(), 1000);
  board.join();
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or reordered";
  EXPECT_FALSE(comm.HasReceivedData());
}

TEST_F(ChannelPty, SecondOpenOfTheSameDeviceIsRefused) {
  Open();
  ScriptedUi otherUi;
  CQELCOMM other{profile, otherUi};
  other.SetDevice(pty.path());
  other.SetPortOpen(true);
  EXPECT_FALSE(other.IsPortOpen());
  // Bounded: a reader's read error would have come by then.
  auto messages = otherUi.WaitForMessages(2, std::chrono::milliseconds(300));
  EXPECT_EQ(messages, (std::vector<Message>{{"Invalid port settings\nSee error message: 16.",
                                             Icon::Warning, false}}));
  other.SetPortOpen(false);

  // The first channel still owns a working line.
  ASSERT_TRUE(pty.Write("ok"));
  ASSERT_TRUE(comm.ReadBytes(2, true));
  EXPECT_EQ(comm.ReceiveArea()[1], 'k');

  // After a close the device is free again.
  comm.SetPortOpen(false);
  ScriptedUi thirdUi;
  CQELCOMM third{profile, thirdUi};
  third.SetDevice(pty.path());
  third.SetPortOpen(true);
  EXPECT_TRUE(third.IsPortOpen());
  EXPECT_TRUE(thirdUi.Messages().empty());
}

TEST_F(ChannelPty, MissingDeviceWarnsWithNoReadErrorAfter) {
  comm.SetDevice("/dev/qelterm-no-such-port");
  comm.SetPortOpen(true);
  EXPECT_FALSE(comm.IsPortOpen());
  EXPECT_EQ(comm.OpenError(), 2);
  // Bounded: a second message (a reader's) would have arrived by then.
  EXPECT_EQ(ui.WaitForMessages(2, std::chrono::milliseconds(300)),
            (std::vector<Message>{
                {"Invalid port settings\nSee error message: 2.", Icon::Warning, false}}));
  EXPECT_FALSE(comm.PortLost());
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.IsPortOpen());
}

TEST_F(ChannelPty, LineThatGoesAwayEndsTheReaderAndCloseReturns) {
  Open();
  pty.CloseMaster();
  auto messages = ui.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "Fatal error while reading comport data. Error: 5 (Input/output error)");
  EXPECT_TRUE(messages[0].posted);
  EXPECT_TRUE(comm.TakeLineErrors() & kLineErrorReadFailed);
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.IsPortOpen());
}

// Direct receive: the caller's own thread takes the bytes, waiting on the
// port's descriptor. What the reader had put in the ring comes first and in
// order; ending it gives the bytes to the ring again.
TEST_F(ChannelPty, DirectReceiveTakesTheRingFirstThenThePort) {
  Open();
  SerialChannel& channel = comm.Channel();
  EXPECT_EQ(channel.DirectFd(), -1);
  ASSERT_TRUE(pty.Write("ring"));
  ASSERT_TRUE(comm.WaitForReceivedData(5000));
  while (comm.ReceivedCount() < 4) comm.WaitForReceivedData(100);
  ASSERT_TRUE(channel.BeginDirectReceive());
  EXPECT_TRUE(channel.BeginDirectReceive());  // once is enough
  ASSERT_GE(channel.DirectFd(), 0);
  ASSERT_TRUE(pty.Write("port"));
  std::string got;
  uint8_t buffer[3];
  while (got.size() < 8) {
    pollfd p = {channel.DirectFd(), POLLIN, 0};
    const long n = channel.ReceiveDirect(buffer, sizeof buffer, 0);
    ASSERT_GE(n, 0);
    if (n == 0) {
      ASSERT_EQ(::poll(&p, 1, 5000), 1) << "got " << got;
    }
    got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "ringport");
  EXPECT_EQ(channel.ReceiveDirect(buffer, sizeof buffer, 0), 0);
  // The reader takes the bytes again.
  channel.EndDirectReceive();
  EXPECT_EQ(channel.DirectFd(), -1);
  ASSERT_TRUE(pty.Write("back"));
  EXPECT_EQ(ReadAll(4, 4), (std::vector<uint8_t>{'b', 'a', 'c', 'k'}));
  EXPECT_TRUE(ui.Messages().empty());
}

// A line that goes away under direct receive ends as under the reader: the
// port is lost with the read's error, and the message says so once.
TEST_F(ChannelPty, DirectReceiveOfALineThatGoesAwayLosesThePort) {
  Open();
  SerialChannel& channel = comm.Channel();
  ASSERT_TRUE(channel.BeginDirectReceive());
  pty.CloseMaster();
  pollfd p = {channel.DirectFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  uint8_t buffer[16];
  EXPECT_EQ(channel.ReceiveDirect(buffer, sizeof buffer, p.revents), -1);
  EXPECT_TRUE(comm.PortLost());
  EXPECT_EQ(comm.ReadError(), EIO);
  EXPECT_EQ(channel.ReceiveDirect(buffer, sizeof buffer, 0), -1);
  EXPECT_TRUE(comm.TakeLineErrors() & kLineErrorReadFailed);
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].text,
            "Fatal error while reading comport data. Error: 5 (Input/output error)");
  // A lost port is not taken over again, and closing ends it all.
  channel.EndDirectReceive();
  EXPECT_FALSE(channel.BeginDirectReceive());
  comm.SetPortOpen(false);
  EXPECT_FALSE(channel.DirectReceive());
}

// The board's side closes while something waits for it, as when a USB
// adapter is pulled during an erase, a load or the terminal's idle wait.
// Every wait ends as a failure with the port marked lost, instead of running
// into its time-out or waiting for ever.
TEST_F(ChannelPty, LineThatGoesAwayDuringAWaitEndsItAsAFailure) {
  struct Case {
    const char* name;
    std::function<bool(CQELCOMM&)> wait;  // true: the wait ended as a failure
    size_t request;                       // bytes the wait sends before it waits
    const char* before;                   // bytes that come before the loss
  } cases[] = {
      {"erase wait without time-out",
       [](CQELCOMM& c) {
         c.SetNoTimeout(true);
         const bool failed = !c.ReadBytes(5, true);
         c.SetNoTimeout(false);
         return failed;
       },
       0, "ab"},
      {"block request (load)",
       [](CQELCOMM& c) {
         return c.EnterBlockMode() == 1 && c.LastProtocolError() == ProtocolError::PortLost;
       },
       7, "ab"},
      {"display wait without limit", [](CQELCOMM& c) { return !c.WaitForReceivedData(-1); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty line;
    ASSERT_TRUE(line.ok());
    ScriptedUi lineUi;
    CQELCOMM channel{profile, lineUi};
    channel.SetDevice(line.path());
    channel.SetPortOpen(true);
    ASSERT_TRUE(channel.IsPortOpen());

    std::promise<bool> result;
    std::thread waiting([&] { result.set_value(c.wait(channel)); });
    // The request is on the line before it goes; bytes that came before the
    // loss are no help to a 5-byte read.
    EXPECT_EQ(line.Read(c.request).size(), c.request);
    ASSERT_TRUE(line.Write(c.before));
    line.CloseMaster();
    auto ended = result.get_future();
    const bool done = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!done) channel.SetPortOpen(false);  // so that the test fails instead of hanging
    waiting.join();
    ASSERT_TRUE(done) << "still waiting after the line went away";
    EXPECT_TRUE(ended.get());
    EXPECT_TRUE(channel.PortLost());
    const auto messages = lineUi.WaitForMessages(1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text,
              "Fatal error while reading comport data. Error: 5 (Input/output error)");
    EXPECT_EQ(channel.ReadError(), 5);
    channel.SetPortOpen(false);
    EXPECT_FALSE(channel.PortLost());
  }
}

// Line settings and flow control as the tty driver holds them afterwards. A
// Linux pseudo-terminal forces 8 data bits and no parity whatever it is told,
// so those two are checked on the termios block alone (unit tests); here the
// speed, the stop bits, the handshakes and raw mode.
struct SettingsRow {
  const char* settings;
  int flow;
  speed_t speed;
  bool twoStop;
  bool rtscts;
  bool xonxoff;
};

void PrintTo(const SettingsRow& r, std::ostream* os) {
  *os << '"' << r.settings << "\" flow " << r.flow;
}

class ChannelPtySettings : public ChannelPty, public testing::WithParamInterface<SettingsRow> {};

TEST_P(ChannelPtySettings, AppliedToTheLine) {
  const SettingsRow& row = GetParam();
  // The line before the open: 2400 baud, two stop bits, both handshakes on;
  // fields the settings string leaves out must keep their values.
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  before.c_cflag |= CSTOPB | CRTSCTS;
  before.c_iflag |= IXON | IXOFF;
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);

  comm.SetPortSettings(row.settings);
  comm.SetFlowControl(row.flow);
  Open();

  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), row.speed);
  EXPECT_EQ(cfgetispeed(&t), row.speed);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.twoStop);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.rtscts);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), row.xonxoff ? (IXON | IXOFF) : 0u);
  // Raw: no echo, no line editing, no output processing, no signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | ISTRIP), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelPtySettings,
    testing::Values(SettingsRow{"9600,n,8,1", 0, B9600, false, false, false},
                    SettingsRow{"115200,E,7,2", 1, B115200, true, false, true},
                    SettingsRow{"19200,N,8,1.5", 2, B19200, true, true, false},
                    SettingsRow{"38400, o, 6, 1", 3, B38400, false, true, true},
                    SettingsRow{"baud=4800 parity=e data=8 stop=1", 0, B4800, false, false, false},
                    // Stop bits not given: the line keeps two.
                    SettingsRow{"57600,n,8", 0, B57600, true, false, false},
                    // Rejected at the data bits: the baud rate applied, the
                    // stop bits kept, and no message.
                    SettingsRow{"1200,n,9,1", 1, B1200, true, false, true}));

TEST_F(ChannelPty, SpeedTheLineCannotDoIsReportedAndThePortStaysOpen) {
  comm.SetPortSettings("12345,n,8,1");
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.IsPortOpen());
  EXPECT_EQ(ui.Messages(),
            (std::vector<Message>{{"ComPort settings not appropriate.\nSee error message: 22.",
                                   Icon::Warning, false}}));
  ASSERT_TRUE(pty.Write("z"));
  ASSERT_TRUE(comm.ReadBytes(1, true));
  EXPECT_EQ(comm.ReceiveArea()[0], 'z');
}

}  // namespace
}  // namespace qel
