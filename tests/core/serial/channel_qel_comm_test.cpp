// The channel against an in-process fake port: the blocking read's budget and
// flags, the ring, the open / close messages and the text write.

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/trace.h"
#include "core/net/net_error.h"
#include "core/serial/open_error.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using Message = test::ScriptedUi::Message;
using test::ScriptedUi;

// What the fake port sees and does; shared between the test and the port the
// channel creates through the registry.
struct FakeLine {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> incoming;  // bytes the "board" sent, not yet read
  size_t taken = 0;              // bytes the channel's reader has read
  size_t settled = 0;            // of those, bytes the reader has surely put in the ring
  std::vector<uint8_t> written;
  bool interrupted = false;
  int openError = 0;
  int configureError = 0;
  int readError = 0;        // next read fails with this code
  int failedReads = 0;      // reads that failed so
  long writeLimit = -1;     // a write stores at most this many bytes
  int writeError = 0;       // writes fail with this code
  unsigned lineErrors = 0;  // reported once after the next read
  // The port gives its line errors only once the test has looked at the
  // channel's (or after 2 s).
  bool holdLineErrors = false;
  bool lineErrorsLooked = false;
  std::string openedDevice;
  PortSettings settings;
  FlowControl flow = FlowControl::None;
  bool configured = false;

  void Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    changed.notify_all();
  }
  void FailNextRead(int code) {
    std::lock_guard<std::mutex> lock(mutex);
    readError = code;
    changed.notify_all();
  }
  // Bounded wait for a condition on the line (the test fails, not hangs).
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

class FakePort : public PortBackend {
 public:
  explicit FakePort(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
  int Open(const std::string& device) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->openedDevice = device;
    return line_->openError;
  }
  int Configure(const PortSettings& settings, FlowControl flow) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->settings = settings;
    line_->flow = flow;
    line_->configured = true;
    return line_->configureError;
  }
  long Read(uint8_t* buffer, size_t max, int* error) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    Settle();
    if (line_->readError != 0) {
      ++line_->failedReads;
      line_->changed.notify_all();
      *error = line_->readError;
      return -1;
    }
    size_t n = std::min(max, line_->incoming.size());
    for (size_t i = 0; i < n; ++i) {
      buffer[i] = line_->incoming.front();
      line_->incoming.pop_front();
    }
    line_->taken += n;
    line_->changed.notify_all();
    return static_cast<long>(n);
  }
  void WaitReadable(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(line_->mutex);
    Settle();
    auto ready = [&] {
      return !line_->incoming.empty() || line_->interrupted || line_->readError != 0;
    };
    if (timeoutMs < 0) {
      line_->changed.wait(lock, ready);
    } else {
      line_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    line_->interrupted = false;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->interrupted = true;
    line_->changed.notify_all();
  }
  long Write(const uint8_t* data, size_t length, int, int* error) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    if (line_->writeError != 0) {
      *error = line_->writeError;
      return -1;
    }
    size_t n = line_->writeLimit < 0 ? length : std::min(length, size_t(line_->writeLimit));
    line_->written.insert(line_->written.end(), data, data + n);
    return static_cast<long>(n);
  }
  unsigned TakeLineErrors() override {
    std::unique_lock<std::mutex> lock(line_->mutex);
    if (line_->holdLineErrors && line_->lineErrors != 0) {
      line_->changed.wait_for(lock, std::chrono::seconds(2),
                              [&] { return line_->lineErrorsLooked; });
    }
    unsigned e = line_->lineErrors;
    line_->lineErrors = 0;
    return e;
  }
  void Close() override {}

 private:
  // The reader is back at the port, so it has published what it read before.
  void Settle() {
    line_->settled = line_->taken;
    line_->changed.notify_all();
  }
  std::shared_ptr<FakeLine> line_;
};

// A waiter that never sleeps: it counts the empty polls and can act on one.
class CountingWaiter : public ReadWaiter {
 public:
  void Wait(int ms) override {
    ++waits;
    lastMs = ms;
    if (onWait) onWait(waits);
  }
  int waits = 0;
  int lastMs = 0;
  std::function<void(int)> onWait;
};

constexpr char kDevice[] = "fake-line";

class ChannelTest : public testing::Test {
 protected:
  ChannelTest() {
    RegisterPortBackend(kDevice, [line = line] { return std::make_unique<FakePort>(line); });
    comm.SetDevice(kDevice);
  }
  ~ChannelTest() override {
    comm.SetPortOpen(false);
    RegisterPortBackend(kDevice, nullptr);
  }

  void Open() {
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.IsPortOpen());
  }
  // Sends bytes and waits until the reader has put them into the ring.
  void Arrive(const std::vector<uint8_t>& bytes) {
    size_t target;
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      target = line->taken + line->incoming.size() + bytes.size();
    }
    line->Send(bytes);
    ASSERT_TRUE(line->WaitUntil([&] { return line->settled == target; }));
  }
  std::vector<uint8_t> Received(int count) const {
    return {comm.ReceiveArea(), comm.ReceiveArea() + count};
  }

  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  Profile profile;
  ScriptedUi ui;
  CQELCOMM comm{profile, ui};
  CountingWaiter waiter;
};

// A back-end with no descriptor to wait on keeps its reader thread: direct
// receive is refused and the ring goes on taking the bytes.
TEST_F(ChannelTest, DirectReceiveNeedsADescriptorToWaitOn) {
  SerialChannel& channel = comm.Channel();
  EXPECT_FALSE(channel.BeginDirectReceive());  // closed
  Open();
  EXPECT_FALSE(channel.BeginDirectReceive());
  EXPECT_FALSE(channel.DirectReceive());
  EXPECT_EQ(channel.DirectFd(), -1);
  Arrive({1, 2});
  ASSERT_TRUE(comm.ReadBytes(2, false));
  EXPECT_EQ(Received(2), (std::vector<uint8_t>{1, 2}));
}

// Whether a device looks present without opening it, as the terminal asks
// before it tries a device that went away: only a tty's node can be looked
// at; a network port and an in-process device are tried by opening.
TEST_F(ChannelTest, BackEndsTellWhetherTheDeviceLooksPresent) {
  const struct {
    const char* device;
    bool present;
  } cases[] = {
#ifndef _WIN32
      {"/dev/null", true},         {"/dev/qelterm-no-such-port", false},
#endif
      {"tcp://127.0.0.1:1", true}, {"rfc2217://127.0.0.1:1", true},      {kDevice, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreatePortBackend(c.device)->LooksPresent(c.device), c.present) << c.device;
  }
}

// ---------------------------------------------------------------------------
// Blocking read: the budget of empty polls, the flags, the size limits

TEST_F(ChannelTest, EmptyPollBudget) {
  Open();
  comm.SetReadWaiter(&waiter);

  // A waiting read gives up after 1000 empty polls of 10 ms.
  EXPECT_FALSE(comm.ReadBytes(1, true));
  EXPECT_EQ(waiter.waits, 1000);
  EXPECT_EQ(waiter.lastMs, 10);

  // A non-waiting read gives up at its first empty poll.
  waiter.waits = 0;
  EXPECT_FALSE(comm.ReadBytes(1, false));
  EXPECT_EQ(waiter.waits, 1);
}

TEST_F(ChannelTest, BudgetIsNotRefilledWhenAByteArrives) {
  Open();
  comm.SetReadWaiter(&waiter);
  waiter.onWait = [&](int n) {
    if (n == 500) Arrive({0x42});
  };
  EXPECT_FALSE(comm.ReadBytes(2, true));
  EXPECT_EQ(waiter.waits, 1000);
  // The byte taken before the failure is consumed and sits in the receive area.
  EXPECT_EQ(comm.ReceiveArea()[0], 0x42);
  EXPECT_FALSE(comm.HasReceivedData());
}

TEST_F(ChannelTest, NoTimeoutFlagWaitsUntilAbort) {
  Open();
  comm.SetReadWaiter(&waiter);
  comm.SetNoTimeout(true);
  waiter.onWait = [&](int n) {
    if (n == 5000) comm.SetAbortRequest(true);
  };
  EXPECT_FALSE(comm.ReadBytes(1, true));
  EXPECT_EQ(waiter.waits, 5000);
  EXPECT_FALSE(comm.AbortRequested());

  // With the flag set, a read that gets its bytes late still succeeds.
  waiter.waits = 0;
  waiter.onWait = [&](int n) {
    if (n == 3000) Arrive({1, 2, 3});
  };
  EXPECT_TRUE(comm.ReadBytes(3, true));
  EXPECT_EQ(Received(3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ChannelTest, ReadOfNBytesEndsOnThePassThatFindsTheNthByte) {
  Open();
  comm.SetReadWaiter(&waiter);
  // `early` bytes are in the ring before the read; each empty poll lets
  // `perPoll` more arrive. The read must end on the pass that finds the last
  // one, not one poll later.
  struct Case {
    int count;
    int early;
    int perPoll;
  } cases[] = {{1, 0, 1}, {5, 4, 1}, {5, 0, 1}, {7, 2, 2}, {1030, 1029, 1}, {1030, 0, 515}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.count));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + c.count);
    Arrive({bytes.begin(), bytes.begin() + c.early});
    size_t sent = static_cast<size_t>(c.early);
    waiter.waits = 0;
    waiter.onWait = [&](int) {
      const size_t n = std::min(bytes.size() - sent, static_cast<size_t>(c.perPoll));
      Arrive(
          {bytes.begin() + static_cast<long>(sent), bytes.begin() + static_cast<long>(sent + n)});
      sent += n;
    };
    ASSERT_TRUE(comm.ReadBytes(c.count, true)) << c.count;
    EXPECT_EQ(waiter.waits, (c.count - c.early + c.perPoll - 1) / c.perPoll)
        << c.count << " bytes, " << c.early << " early";
    EXPECT_EQ(Received(c.count), bytes);
    EXPECT_FALSE(comm.HasReceivedData());
  }
}

// A waiter that lets the reader fail on its `failAt`-th empty poll and then
// waits until the channel knows the port is lost.
void LoseThePortAt(CountingWaiter& waiter, FakeLine& line, CQELCOMM& comm, int failAt) {
  waiter.onWait = [&line, &comm, failAt](int n) {
    if (n != failAt) return;
    line.FailNextRead(5);
    line.WaitUntil([&] { return comm.PortLost(); });
  };
}

TEST_F(ChannelTest, LostPortEndsEveryWaitingReadAtOnce) {
  struct Case {
    const char* name;
    bool noTimeout;
    bool wait;
    std::vector<uint8_t> buffered;  // in the ring before the port goes
    int count;
  } cases[] = {
      {"erase wait (no time-out)", true, true, {}, 5},
      {"read with budget", false, true, {}, 5},
      {"buffered bytes first", false, true, {1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm.SetPortOpen(false);
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->readError = 0;
    }
    Open();
    EXPECT_FALSE(comm.PortLost());
    comm.SetReadWaiter(&waiter);
    comm.SetNoTimeout(c.noTimeout);
    if (!c.buffered.empty()) Arrive(c.buffered);
    waiter.waits = 0;
    LoseThePortAt(waiter, *line, comm, 3);
    EXPECT_FALSE(comm.ReadBytes(c.count, c.wait));
    EXPECT_EQ(waiter.waits, 3) << "no poll after the loss";
    EXPECT_TRUE(comm.PortLost());
    EXPECT_EQ(Received(static_cast<int>(c.buffered.size())), c.buffered)
        << "what came before the loss is delivered";
    // Later reads fail without waiting at all.
    waiter.waits = 0;
    EXPECT_FALSE(comm.ReadBytes(1, true));
    EXPECT_EQ(waiter.waits, 0);
    comm.SetNoTimeout(false);
    comm.SetReadWaiter(nullptr);
  }
  // Closing clears the state; the next open reads again.
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.PortLost());
  {
    std::lock_guard<std::mutex> lock(line->mutex);
    line->readError = 0;
  }
  Open();
  Arrive({9});
  EXPECT_TRUE(comm.ReadBytes(1, true));
}

TEST_F(ChannelTest, LostPortGivesTheProtocolItsCause) {
  Open();
  comm.SetReadWaiter(&waiter);
  LoseThePortAt(waiter, *line, comm, 1);
  EXPECT_EQ(comm.EnterBlockMode(), 1);
  EXPECT_EQ(comm.LastProtocolError(), ProtocolError::PortLost);
  EXPECT_EQ(line->written.size(), 7u) << "the request went out before the loss";
}

TEST_F(ChannelTest, LostPortEndsADataWaitWithoutLimit) {
  Open();
  std::promise<bool> waited;
  std::thread waiterThread([&] { waited.set_value(comm.WaitForReceivedData(-1)); });
  // The data wait sleeps with no limit until the reader's fatal error.
  line->FailNextRead(5);
  auto result = waited.get_future();
  const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) comm.SetPortOpen(false);  // so that the test fails instead of hanging
  waiterThread.join();
  ASSERT_TRUE(ended) << "the wait did not end";
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(comm.PortLost());
  EXPECT_FALSE(comm.WaitForReceivedData(-1)) << "and a later one ends at once";
}

TEST_F(ChannelTest, PendingAbortFailsTheReadAndIsCleared) {
  Open();
  comm.SetReadWaiter(&waiter);
  Arrive({7, 8});

  comm.SetAbortRequest(true);
  EXPECT_FALSE(comm.ReadBytes(1, true));
  EXPECT_FALSE(comm.AbortRequested());
  EXPECT_EQ(waiter.waits, 0);
  EXPECT_EQ(ui.Pumps(), 0);  // no pumping while an abort is pending

  // ReadByte with an abort pending: fails, takes nothing, clears the request.
  comm.SetAbortRequest(true);
  uint8_t byte = 0xEE;
  EXPECT_FALSE(comm.ReadByte(&byte));
  EXPECT_EQ(byte, 0xEE);
  EXPECT_FALSE(comm.AbortRequested());
  ASSERT_TRUE(comm.ReadByte(&byte));
  EXPECT_EQ(byte, 7);
  ASSERT_TRUE(comm.ReadByte(&byte));
  EXPECT_EQ(byte, 8);
}

TEST_F(ChannelTest, PumpsOncePerPassAndCancelFromThePumpEndsTheRead) {
  Open();
  comm.SetReadWaiter(&waiter);
  ui.onPump = [&](int n) {
    if (n == 3) comm.SetAbortRequest(true);
  };
  EXPECT_FALSE(comm.ReadBytes(1, true));
  EXPECT_EQ(ui.Pumps(), 3);
  EXPECT_EQ(waiter.waits, 2);
  EXPECT_FALSE(comm.AbortRequested());
}

TEST_F(ChannelTest, ReadSizeLimits) {
  Open();
  // 1030 bytes: the most the ring holds and the most one read may ask for.
  std::vector<uint8_t> bytes(1030);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  line->Send(bytes);
  ASSERT_TRUE(comm.ReadBytes(1030, true));
  EXPECT_EQ(Received(1030), bytes);

  comm.SetReadWaiter(&waiter);
  EXPECT_TRUE(comm.ReadBytes(0, true));
  EXPECT_FALSE(comm.ReadBytes(-1, true));

  // 1031 bytes: refused at once, and what is buffered is thrown away.
  Arrive({1, 2, 3});
  EXPECT_FALSE(comm.ReadBytes(1031, true));
  EXPECT_FALSE(comm.HasReceivedData());
  EXPECT_EQ(waiter.waits, 0);
}

TEST_F(ChannelTest, DiscardDropsEverythingPendingNotOneRead) {
  Open();
  comm.SetReadWaiter(&waiter);
  // Several reads' worth: a frame that cannot be counted any more leaves
  // nothing of the line behind it.
  std::vector<uint8_t> bytes(3 * SerialChannel::kBufferSize + 5, 0x55);
  Arrive(bytes);
  ASSERT_EQ(comm.Channel().ReceivedCount(), bytes.size());
  comm.Channel().DiscardInput();
  EXPECT_EQ(comm.Channel().ReceivedCount(), 0u);
  EXPECT_FALSE(comm.HasReceivedData());
  EXPECT_EQ(waiter.waits, 0) << "discarding does not wait for more";
  // What comes after the discard is read as usual.
  Arrive({7, 8});
  ASSERT_TRUE(comm.ReadBytes(2, true));
  EXPECT_EQ(Received(2), (std::vector<uint8_t>{7, 8}));
}

// Dropping terminal text: everything that came, then as many empty polls as
// asked for; a board that keeps talking is cut off at the byte limit, and the
// stop check ends it early.
TEST_F(ChannelTest, DropUntilQuietDropsTheTextThenWaitsForTheQuietPolls) {
  Open();
  comm.SetReadWaiter(&waiter);
  Arrive(std::vector<uint8_t>(1500, 'x'));
  comm.Channel().DropUntilQuiet(4);
  EXPECT_FALSE(comm.HasReceivedData());
  EXPECT_EQ(waiter.waits, 4);

  // Text that comes during the quiet polls starts the count again.
  waiter.waits = 0;
  waiter.onWait = [&](int n) {
    if (n == 2) Arrive({'y'});
  };
  comm.Channel().DropUntilQuiet(3);
  EXPECT_FALSE(comm.HasReceivedData());
  EXPECT_EQ(waiter.waits, 2 + 3);

  // A board that never goes quiet: one byte on every poll.
  waiter.waits = 0;
  int sent = 0;
  waiter.onWait = [&](int) {
    Arrive(std::vector<uint8_t>(SerialChannel::kMaxDropped / 4 + 1, 'z'));
    ++sent;
  };
  comm.Channel().DropUntilQuiet(2);
  EXPECT_EQ(sent, 4) << "dropping ends at the byte limit";
  EXPECT_TRUE(comm.HasReceivedData());
  waiter.onWait = nullptr;

  // The stop check: asked before every read.
  int asked = 0;
  comm.Channel().DropUntilQuiet(1000, [&] { return ++asked == 3; });
  EXPECT_EQ(asked, 3);
}

// ---------------------------------------------------------------------------
// The ring: wrap-around and a consumer that falls behind

TEST_F(ChannelTest, StalledConsumerLosesNothing) {
  Open();
  std::vector<uint8_t> sent(2 * SerialChannel::kRingSize + 17);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
  line->Send(sent);

  // The reader fills the ring (one slot stays free) and then leaves the rest
  // on the line until a consumer makes room.
  ASSERT_TRUE(line->WaitUntil([&] { return line->taken == SerialChannel::kRingSize - 1; }));

  std::vector<uint8_t> got;
  const int chunks[] = {700, 1, 1030, 333, 999};
  for (size_t i = 0; got.size() < sent.size(); ++i) {
    int n = std::min<int>(chunks[i % std::size(chunks)], int(sent.size() - got.size()));
    ASSERT_TRUE(comm.ReadBytes(n, true)) << "after " << got.size() << " bytes";
    got.insert(got.end(), comm.ReceiveArea(), comm.ReceiveArea() + n);
  }
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(comm.HasReceivedData());
}

TEST_F(ChannelTest, ReaderWakesAWaitingConsumer) {
  Open();
  // The default waiter: the read sleeps on the reader's wake-up.
  std::thread sender([&] { line->Send({'O', 'K'}); });
  EXPECT_TRUE(comm.ReadBytes(2, true));
  sender.join();
  EXPECT_EQ(Received(2), (std::vector<uint8_t>{'O', 'K'}));
}

TEST_F(ChannelTest, CancelFromAnotherThreadEndsAnEndlessWait) {
  Open();
  comm.SetNoTimeout(true);
  // The default waiter; the request comes from another thread once the read
  // is under way.
  std::thread canceller;
  ui.onPump = [&](int n) {
    if (n == 1) canceller = std::thread([&] { comm.SetAbortRequest(true); });
  };
  EXPECT_FALSE(comm.ReadBytes(4, true));
  canceller.join();
  EXPECT_FALSE(comm.AbortRequested());
}

// Waiting for data without taking it. The wait's time-out is one the test
// never reaches, so a wait that returns was ended by its wake-up.
enum class DataWaitEvent { ByteArrives, PortCloses, AbortRaised, Interrupted };

struct DataWaitCase {
  const char* name;
  DataWaitEvent event;
  bool beforeTheWait;  // the event comes before the wait starts
  bool expected;       // what the wait returns
};
void PrintTo(const DataWaitCase& c, std::ostream* os) {
  *os << c.name;
}

class DataWaitTest : public ChannelTest, public testing::WithParamInterface<DataWaitCase> {
 protected:
  void Raise(DataWaitEvent event) {
    switch (event) {
      case DataWaitEvent::ByteArrives:
        line->Send({0x5A});
        break;
      case DataWaitEvent::PortCloses:
        comm.SetPortOpen(false);
        break;
      case DataWaitEvent::AbortRaised:
        comm.SetAbortRequest(true);
        break;
      case DataWaitEvent::Interrupted:
        comm.InterruptReceivedDataWait();
        break;
    }
  }
};

TEST_P(DataWaitTest, EndsOnItsWakeUp) {
  const DataWaitCase& c = GetParam();
  Open();
  if (c.beforeTheWait) Raise(c.event);
  auto wait = std::async(std::launch::async, [&] { return comm.WaitForReceivedData(INT_MAX); });
  if (!c.beforeTheWait) {
    // Most often the wait is asleep by now; either way it must end.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Raise(c.event);
  }
  if (wait.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    comm.InterruptReceivedDataWait();  // lets the thread go before failing
    FAIL() << "the wait did not end";
  }
  EXPECT_EQ(wait.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, DataWaitTest,
    testing::Values(DataWaitCase{"ByteArrives", DataWaitEvent::ByteArrives, false, true},
                    DataWaitCase{"PortCloses", DataWaitEvent::PortCloses, false, false},
                    DataWaitCase{"AbortRaised", DataWaitEvent::AbortRaised, false, false},
                    DataWaitCase{"AbortPending", DataWaitEvent::AbortRaised, true, false},
                    DataWaitCase{"Interrupted", DataWaitEvent::Interrupted, false, false},
                    DataWaitCase{"InterruptedFirst", DataWaitEvent::Interrupted, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait takes nothing out of the ring and leaves a pending request for the
// read that follows.
TEST_F(ChannelTest, DataWaitLeavesBytesAndRequestsToTheRead) {
  Open();
  EXPECT_FALSE(comm.WaitForReceivedData(0));  // nothing there: the time-out ends it
  Arrive({1, 2});
  EXPECT_TRUE(comm.WaitForReceivedData(INT_MAX));
  EXPECT_EQ(comm.ReceivedCount(), 2u);
  comm.SetAbortRequest(true);
  EXPECT_TRUE(comm.WaitForReceivedData(INT_MAX));
  EXPECT_TRUE(comm.AbortRequested());
  EXPECT_FALSE(comm.ReadBytes(2, true));
  ASSERT_TRUE(comm.ReadBytes(2, true));
  EXPECT_EQ(Received(2), (std::vector<uint8_t>{1, 2}));
  // An interrupt given while nobody waits ends the next wait, and only that.
  comm.InterruptReceivedDataWait();
  EXPECT_FALSE(comm.WaitForReceivedData(INT_MAX));
  EXPECT_FALSE(comm.WaitForReceivedData(0));
}

// ---------------------------------------------------------------------------
// Open, configure, close

// Collects the debug traces while it lives.
class TraceRecorder {
 public:
  TraceRecorder()
      : previous_(SetTraceSink([this](std::string_view t) { texts.emplace_back(t); })) {}
  ~TraceRecorder() { SetTraceSink(previous_); }
  std::vector<std::string> texts;

 private:
  TraceSink previous_;
};

TEST_F(ChannelTest, OpenPassesParsedSettingsAndFlowChoice) {
  comm.SetPortSettings("19200,E,7,2");
  comm.SetFlowControl(3);
  {
    TraceRecorder traces;
    Open();
    EXPECT_EQ(traces.texts, (std::vector<std::string>{"CQELCOMM: +SetPortOpen\r\n",
                                                      "CQELCOMM: -SetPortOpen\r\n"}));
  }
  std::lock_guard<std::mutex> lock(line->mutex);
  EXPECT_EQ(line->openedDevice, kDevice);
  EXPECT_EQ(line->settings.baud, 19200);
  EXPECT_EQ(line->settings.parity, Parity::Even);
  EXPECT_EQ(line->settings.dataBits, 7);
  EXPECT_EQ(line->settings.stopBits, StopBits::Two);
  EXPECT_EQ(line->flow, FlowControl::XonRts);
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(ChannelTest, RejectedSettingsStringAppliesWhatWasReadAndSaysNothing) {
  comm.SetPortSettings("4800,n,9,1");
  Open();
  std::lock_guard<std::mutex> lock(line->mutex);
  EXPECT_TRUE(line->configured);
  EXPECT_EQ(line->settings.baud, 4800);
  EXPECT_EQ(line->settings.parity, Parity::None);
  EXPECT_FALSE(line->settings.dataBits.has_value());
  EXPECT_FALSE(line->settings.stopBits.has_value());
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(ChannelTest, RefusedLineSettingsWarnAndThePortStaysUsable) {
  line->configureError = 22;
  Open();
  EXPECT_EQ(ui.Messages(),
            (std::vector<Message>{{"ComPort settings not appropriate.\nSee error message: 22.",
                                   Icon::Warning, false}}));
  Arrive({'x'});
  ASSERT_TRUE(comm.ReadBytes(1, false));
  EXPECT_EQ(comm.ReceiveArea()[0], 'x');
}

// A caller that words a failed open itself (the command line) has the
// channel tell nothing and takes the device and the reason from it: one
// message, not the channel's code beside the caller's words.
TEST_F(ChannelTest, WithFailuresNotToldTheChannelReturnsTheReasonAndSaysNothing) {
  comm.SetOpenFailuresTold(false);
  line->openError = ENOENT;
  comm.SetPortOpen(true);
  EXPECT_FALSE(comm.IsPortOpen());
  EXPECT_EQ(comm.OpenErrorText(), std::string(kDevice) + ": " + SystemErrorText(ENOENT) +
                                      " (is the board plugged in? 'qelterm-cli ports' lists "
                                      "the ports)");
  line->openError = 0;
  line->configureError = EINVAL;
  comm.SetPortOpen(true);
  EXPECT_TRUE(comm.IsPortOpen());
  EXPECT_EQ(comm.OpenErrorText(), "");
  EXPECT_EQ(comm.ConfigureError(), EINVAL);
  comm.SetPortOpen(false);
  EXPECT_TRUE(ui.WaitForMessages(1, std::chrono::milliseconds(100)).empty());
}

TEST_F(ChannelTest, FailedOpenWarnsAndStartsNoReader) {
  line->openError = 2;
  {
    TraceRecorder traces;
    comm.SetPortOpen(true);
    // Entered, never left with success.
    EXPECT_EQ(traces.texts, (std::vector<std::string>{"CQELCOMM: +SetPortOpen\r\n"}));
  }
  EXPECT_FALSE(comm.IsPortOpen());
  // Bounded: a reader's read error would have come by then.
  auto messages = ui.WaitForMessages(2, std::chrono::milliseconds(300));
  EXPECT_EQ(messages, (std::vector<Message>{
                          {"Invalid port settings\nSee error message: 2.", Icon::Warning, false}}));
  EXPECT_EQ(comm.TakeLineErrors(), 0u);
  EXPECT_FALSE(comm.PortLost());
  // No read waits on a port that is not there.
  EXPECT_FALSE(comm.ReadBytes(1, true));

  // A close after it and the next open work as usual.
  comm.SetPortOpen(false);
  line->openError = 0;
  Open();
}

TEST_F(ChannelTest, FatalReadErrorIsPostedAndCloseReturns) {
  // A system error with its code; a code of the back-end's own (a serial
  // server that closed the connection) in words alone.
  const struct Row {
    int error;
    std::string message;
  } rows[] = {
      {5, "Fatal error while reading comport data. Error: 5 (" + SystemErrorText(5) + ")"},
      {net::kErrorServerClosed,
       "Fatal error while reading comport data: the server closed the connection"},
  };
  size_t told = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    line->readError = 0;
    Open();
    line->FailNextRead(row.error);
    auto messages = ui.WaitForMessages(++told);
    ASSERT_EQ(messages.size(), told);
    EXPECT_EQ(messages.back(), (Message{row.message, Icon::None, true}));
    EXPECT_EQ(comm.ReadError(), row.error);
    EXPECT_EQ(comm.TakeLineErrors(), unsigned(kLineErrorReadFailed));
    EXPECT_EQ(comm.TakeLineErrors(), 0u);
    EXPECT_TRUE(comm.IsPortOpen());  // open until the user closes it
    comm.SetPortOpen(false);
    EXPECT_FALSE(comm.IsPortOpen());
  }
}

TEST_F(ChannelTest, LineErrorsAreCollectedUntilTaken) {
  Open();
  {
    std::lock_guard<std::mutex> lock(line->mutex);
    line->lineErrors = kLineErrorParity | kLineErrorFraming;
  }
  Arrive({'a'});
  EXPECT_EQ(comm.TakeLineErrors(), unsigned(kLineErrorParity | kLineErrorFraming));
  EXPECT_EQ(comm.TakeLineErrors(), 0u);
}

TEST_F(ChannelTest, TheLineErrorsOfAReadAreThereWhenItsBytesAre) {
  // Whoever the bytes of a read wake finds that read's line errors: the
  // display thread looks once when it has shown what came, and an error
  // recorded after it looked would wait unseen for the next bytes.
  Open();
  {
    std::lock_guard<std::mutex> lock(line->mutex);
    line->lineErrors = kLineErrorOverrun;
    line->holdLineErrors = true;
  }
  line->Send({'a'});
  ASSERT_TRUE(comm.WaitForReceivedData(10000));
  const unsigned errors = comm.TakeLineErrors();
  {
    std::lock_guard<std::mutex> lock(line->mutex);
    line->lineErrorsLooked = true;
    line->changed.notify_all();
  }
  EXPECT_EQ(errors, unsigned(kLineErrorOverrun));
}

TEST_F(ChannelTest, DevicePathFromOverrideProfileOrPlatformName) {
  EXPECT_EQ(comm.DevicePath(), kDevice);
  comm.SetDevice("");
  comm.SetPortNumber(3);
  EXPECT_EQ(comm.GetPortNumber(), 3);
#ifdef __linux__
  EXPECT_EQ(comm.DevicePath(), "/dev/ttyS2");
#endif
  profile.WriteProfileStringA("Ports", "COM3", "/dev/ttyUSB0");
  EXPECT_EQ(comm.DevicePath(), "/dev/ttyUSB0");
  comm.SetPortNumber(4);
  EXPECT_NE(comm.DevicePath(), "/dev/ttyUSB0");
}

// ---------------------------------------------------------------------------
// Text write

TEST_F(ChannelTest, WriteTextConvertsToOemUnlessAnsiOffIsZero) {
  Open();
  TraceRecorder recorder;
  std::vector<std::string>& traces = recorder.texts;
  const std::string text("\xE4\xF6\xFC\xDF ok\0!", 9);  // with a zero byte inside

  struct Row {
    const char* ansiOff;  // null: key absent
    std::vector<uint8_t> wire;
  };
  const std::vector<uint8_t> oem = {0x84, 0x94, 0x81, 0xE1, ' ', 'o', 'k', 0, '!'};
  const std::vector<uint8_t> ansi(text.begin(), text.end());
  const Row rows[] = {{nullptr, oem}, {"1", oem}, {"-1", oem}, {"0", ansi}};
  for (const Row& row : rows) {
    if (row.ansiOff) profile.WriteProfileStringA("View", "AnsiOff", row.ansiOff);
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->written.clear();
    }
    traces.clear();
    EXPECT_EQ(comm.WriteText(text), 0);
    std::lock_guard<std::mutex> lock(line->mutex);
    EXPECT_EQ(line->written, row.wire) << "AnsiOff " << (row.ansiOff ? row.ansiOff : "absent");
    EXPECT_EQ(traces, (std::vector<std::string>{"CQELCOMM: +WriteText\r\n", text,
                                                "CQELCOMM: -WriteText\r\n"}));
  }
  EXPECT_TRUE(ui.Messages().empty());
}

// The system's code for a write on a closed port.
#ifdef _WIN32
constexpr int kNoPort = 6;  // ERROR_INVALID_HANDLE
#else
constexpr int kNoPort = EBADF;
#endif

TEST_F(ChannelTest, WriteFailuresAreReported) {
  struct Row {
    int error;
    long limit;
    std::string message;
  };
  const Row rows[] = {{5, -1, WriteFailedText(kDevice, 5)}, {0, 3, "Can't write all Bytes"}};
  Open();
  for (const Row& row : rows) {
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->writeError = row.error;
      line->writeLimit = row.limit;
    }
    ScriptedUi local;
    comm.SetUi(local);
    EXPECT_EQ(comm.WriteText("hello"), 1);
    EXPECT_EQ(local.Messages(), (std::vector<Message>{{row.message, Icon::None, false}}));
    comm.SetUi(ui);
  }
  comm.SetPortOpen(false);
  EXPECT_EQ(comm.WriteText("closed"), 1);
  EXPECT_EQ(ui.Messages().back().text, WriteFailedText(kDevice, kNoPort));
}

// A write that fails as only a device that is gone fails ends the line at
// once, with its cause, whether or not the reader has seen the loss; the
// reader's failure that follows tells the loss no second time. A write that fails for another
// reason leaves the line as it is.
TEST_F(ChannelTest, AWriteThatMeetsAGoneDeviceEndsTheLineOnce) {
  const struct Row {
    int error;
    bool gone;
  } rows[] = {
#ifdef _WIN32
      // The system's own codes: a device removed or no longer connected, a
      // general failure; a bad parameter and a busy resource are not a loss.
      {1617, true}, {1167, true}, {31, true}, {87, false}, {170, false},
#else
      {EIO, true}, {ENXIO, true}, {ENODEV, true}, {EAGAIN, false}, {EINVAL, false},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->readError = 0;
      line->failedReads = 0;
      line->writeError = row.error;
    }
    ScriptedUi local;
    comm.SetUi(local);
    Open();
    EXPECT_EQ(comm.WriteText("hello"), 1);
    EXPECT_EQ(comm.PortLost(), row.gone);
    EXPECT_EQ(comm.ReadError(), row.gone ? row.error : 0);
    // The reader meets the loss after the write; closing the port joins it,
    // so whatever it posted is there.
    line->FailNextRead(EIO);
    ASSERT_TRUE(line->WaitUntil([&] { return line->failedReads == 1; }));
    comm.SetPortOpen(false);
    std::vector<Message> told = {{WriteFailedText(kDevice, row.error), Icon::None, false}};
    if (!row.gone) {
      told.push_back(
          {"Fatal error while reading comport data. Error: 5 (" + SystemErrorText(EIO) + ")",
           Icon::None, true});
    }
    EXPECT_EQ(local.Messages(), told);
    comm.SetUi(ui);
  }
}

}  // namespace
}  // namespace qel
