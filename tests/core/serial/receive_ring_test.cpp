// The receive ring on its own: spans at the end of the block, a full ring,
// and one producer and one consumer thread moving a long counted stream.

#include "core/serial/receive_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/serial/wake_signal.h"

namespace qel {
namespace {

constexpr size_t kSize = ReceiveRing::kSize;

// Byte `i` of a counted stream: a lost, doubled or misplaced byte shows as a
// wrong value at its position.
uint8_t StreamByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

// Writes `count` stream bytes from `from` on, span by span; returns how many
// went in (fewer when the ring filled up).
size_t Put(ReceiveRing& ring, size_t from, size_t count) {
  size_t done = 0;
  while (done < count) {
    uint8_t* at = nullptr;
    const size_t n = std::min(ring.WriteSpan(&at), count - done);
    if (n == 0) break;
    for (size_t k = 0; k < n; ++k) at[k] = StreamByte(from + done + k);
    ring.Commit(n);
    done += n;
  }
  return done;
}

// Takes everything and checks it is the stream from `from` on; returns how
// many bytes came.
size_t TakeAll(ReceiveRing& ring, size_t from) {
  std::vector<uint8_t> out(kSize);
  const size_t n = ring.Take(out.data(), out.size());
  for (size_t k = 0; k < n; ++k) {
    if (out[k] != StreamByte(from + k)) {
      ADD_FAILURE() << "byte " << from + k << " is wrong";
      break;
    }
  }
  return n;
}

// The ring is 64 KiB: on the heap, not on a test's stack.
std::unique_ptr<ReceiveRing> NewRing() {
  return std::make_unique<ReceiveRing>();
}

TEST(ReceiveRing, SpansStopAtTheEndAndTakeReadsAcrossIt) {
  auto ring = NewRing();
  EXPECT_TRUE(ring->Empty());
  EXPECT_EQ(ring->Room(), ReceiveRing::kCapacity);

  // Move the positions to ten bytes before the end of the block.
  ASSERT_EQ(Put(*ring, 0, kSize - 10), kSize - 10);
  ASSERT_EQ(TakeAll(*ring, 0), kSize - 10);
  EXPECT_TRUE(ring->Empty());

  // The next span ends at the end of the block; the one after starts at its
  // beginning and stops before the unread bytes.
  uint8_t* at = nullptr;
  EXPECT_EQ(ring->WriteSpan(&at), 10u);
  ASSERT_EQ(Put(*ring, 0, 10), 10u);
  uint8_t* start = nullptr;
  EXPECT_EQ(ring->WriteSpan(&start), kSize - 10 - 1);
  EXPECT_EQ(start + (kSize - 10), at) << "the second span starts at the beginning";
  ASSERT_EQ(Put(*ring, 10, 90), 90u);
  EXPECT_EQ(ring->Used(), 100u);

  // One take returns the 100 bytes in order, across the end.
  EXPECT_EQ(TakeAll(*ring, 0), 100u);
  EXPECT_TRUE(ring->Empty());
  EXPECT_EQ(ring->Take(nullptr, 0), 0u);
}

TEST(ReceiveRing, FullRingGivesNoSpanAndKeepsUnreadBytes) {
  auto ring = NewRing();
  // Filled from a position in the middle, so the free slot is not at the end.
  ASSERT_EQ(Put(*ring, 0, 1000), 1000u);
  ASSERT_EQ(TakeAll(*ring, 0), 1000u);

  EXPECT_EQ(Put(*ring, 0, 2 * kSize), ReceiveRing::kCapacity);
  uint8_t* at = nullptr;
  EXPECT_EQ(ring->WriteSpan(&at), 0u);
  EXPECT_EQ(ring->Room(), 0u);
  EXPECT_EQ(ring->Used(), ReceiveRing::kCapacity);

  // Taking one byte frees exactly one slot; the rest is still the stream.
  uint8_t first = 0;
  ASSERT_EQ(ring->Take(&first, 1), 1u);
  EXPECT_EQ(first, StreamByte(0));
  EXPECT_EQ(ring->WriteSpan(&at), 1u);
  ASSERT_EQ(Put(*ring, ReceiveRing::kCapacity, 1), 1u);
  EXPECT_EQ(ring->WriteSpan(&at), 0u);
  EXPECT_EQ(TakeAll(*ring, 1), ReceiveRing::kCapacity);
}

TEST(ReceiveRing, DropAndResetEmptyIt) {
  auto ring = NewRing();
  ASSERT_EQ(Put(*ring, 0, 5000), 5000u);
  ring->Drop();
  EXPECT_TRUE(ring->Empty());
  ASSERT_EQ(Put(*ring, 0, 300), 300u);
  EXPECT_EQ(TakeAll(*ring, 0), 300u);

  ASSERT_EQ(Put(*ring, 0, 70), 70u);
  ring->Reset();
  EXPECT_TRUE(ring->Empty());
  uint8_t* at = nullptr;
  EXPECT_EQ(ring->WriteSpan(&at), ReceiveRing::kCapacity);
}

// Chunk sizes of the two sides, taken in turn: single bytes, odd sizes, one
// frame, more than the ring.
struct Pace {
  const char* name;
  std::vector<size_t> writes;
  std::vector<size_t> takes;
};
void PrintTo(const Pace& pace, std::ostream* out) {
  *out << pace.name;
}

class ReceiveRingThreads : public ::testing::TestWithParam<Pace> {};

// A producer and a consumer thread move 8 MiB (128 turns of the ring)
// through it. Each side sleeps on a wake-up when the ring is full or empty,
// raising its flag before its last look, as the serial channel does. The
// stream arrives complete and in order.
TEST_P(ReceiveRingThreads, CountedStreamArrivesWhole) {
  constexpr size_t kTotal = size_t{8} << 20;
  const Pace pace = GetParam();
  auto ring = NewRing();
  WakeSignal dataReady;
  WakeSignal roomReady;
  std::atomic<bool> consumerWaits{false};
  std::atomic<bool> producerWaits{false};
  std::atomic<bool> stuck{false};
  // A guard that a wait ends, not a speed claim.
  const auto limit = std::chrono::seconds(30);

  std::thread producer([&] {
    size_t sent = 0;
    for (size_t i = 0; sent < kTotal && !stuck.load(); ++i) {
      uint8_t* at = nullptr;
      size_t n =
          std::min({ring->WriteSpan(&at), pace.writes[i % pace.writes.size()], kTotal - sent});
      if (n == 0) {
        producerWaits.store(true);
        if (ring->Room() == 0 && !roomReady.WaitUntil(WakeSignal::Clock::now() + limit)) {
          stuck.store(true);
        }
        producerWaits.store(false);
        continue;
      }
      for (size_t k = 0; k < n; ++k) at[k] = StreamByte(sent + k);
      ring->Commit(n);
      sent += n;
      if (consumerWaits.load()) dataReady.Post();
    }
  });

  std::vector<uint8_t> out(kSize * 2);
  size_t got = 0;
  size_t wrong = kTotal;  // the first wrong position
  for (size_t i = 0; got < kTotal && !stuck.load(); ++i) {
    const size_t n = ring->Take(out.data(), pace.takes[i % pace.takes.size()]);
    if (n == 0) {
      consumerWaits.store(true);
      if (ring->Empty() && !dataReady.WaitUntil(WakeSignal::Clock::now() + limit)) {
        stuck.store(true);
      }
      consumerWaits.store(false);
      continue;
    }
    for (size_t k = 0; k < n && wrong == kTotal; ++k) {
      if (out[k] != StreamByte(got + k)) wrong = got + k;
    }
    got += n;
    if (producerWaits.load()) roomReady.Post();
  }
  // Ends a producer that still waits for room.
  stuck.store(stuck.load() || got != kTotal);
  roomReady.Post();
  producer.join();

  EXPECT_FALSE(stuck.load()) << "a side waited in vain after " << got << " bytes";
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(wrong, kTotal) << "the stream is wrong from byte " << wrong;
  EXPECT_TRUE(ring->Empty());
}

INSTANTIATE_TEST_SUITE_P(Paces, ReceiveRingThreads,
                         ::testing::Values(Pace{"FrameByFrame", {1030}, {1030}},
                                           Pace{"SlowConsumer", {kSize}, {1, 7, 333}},
                                           Pace{"SlowProducer", {1, 3, 17, 1000}, {kSize * 2}},
                                           Pace{"Mixed", {4096, 1, 65000, 513}, {999, 2, 40000}}),
                         [](const ::testing::TestParamInfo<Pace>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qel
