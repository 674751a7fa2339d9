#include "core/serial/wake_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace qel {
namespace {

using Clock = WakeSignal::Clock;

TEST(WakeSignal, PostWakesOneWaitAndIsUsedUp) {
  WakeSignal signal;
  // A post that comes first is kept for the wait, which then takes it.
  signal.Post();
  signal.Post();  // posts do not add up
  EXPECT_TRUE(signal.WaitUntil(Clock::time_point::max()));
  EXPECT_FALSE(signal.WaitUntil(Clock::now()));

  // A post from another thread ends a wait without deadline.
  std::thread poster([&] { signal.Post(); });
  signal.Wait();
  poster.join();
  EXPECT_FALSE(signal.WaitUntil(Clock::now()));
}

TEST(WakeSignal, ClearDropsAnOldPost) {
  WakeSignal signal;
  signal.Post();
  signal.Clear();
  EXPECT_FALSE(signal.WaitUntil(Clock::now()));
}

}  // namespace
}  // namespace qel
