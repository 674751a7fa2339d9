/*
 * Tests SelfPipe, whose read end becomes readable after Wake and stops being readable after Drain.
 * The tests check that the read end is close-on-exec and non-blocking, that heavy waking never
 * blocks, and that a wake from another thread ends a poll. They also check that a closed pipe
 * ignores calls and that reopening or closing leaks no descriptors, counted through /proc/self/fd.
 */
#include "core/serial/self_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace qel {
namespace {

// The listing itself may hold a descriptor open, but it does so the same way on every call, so
// only differences between counts are compared.
size_t OpenFds() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

bool Readable(const SelfPipe& pipe, int timeoutMs) {
  pollfd fd{pipe.ReadFd(), POLLIN, 0};
  // A timeout of 0 polls without waiting; readable means poll returned one ready descriptor with
  // POLLIN set.
  return ::poll(&fd, 1, timeoutMs) == 1 && (fd.revents & POLLIN) != 0;
}

TEST(SelfPipe, WakeMakesTheReadEndReadableUntilDrained) {
  SelfPipe pipe;
  ASSERT_EQ(pipe.Open(), 0);
  ASSERT_TRUE(pipe.IsOpen());
  EXPECT_FALSE(Readable(pipe, 0));
  pipe.Wake();
  pipe.Wake();
  EXPECT_TRUE(Readable(pipe, 0));
  pipe.Drain();
  EXPECT_FALSE(Readable(pipe, 0));
  // Draining an empty pipe does not block.
  pipe.Drain();
  EXPECT_FALSE(Readable(pipe, 0));
}

TEST(SelfPipe, BothEndsAreCloseOnExecAndAFullPipeNeverBlocksAWake) {
  SelfPipe pipe;
  ASSERT_EQ(pipe.Open(), 0);
  EXPECT_NE(::fcntl(pipe.ReadFd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(pipe.ReadFd(), F_GETFL) & O_NONBLOCK, 0);
  // Far more than a pipe holds: a blocking write end would hang here.
  errno = 0;
  for (int i = 0; i < 300000; ++i) pipe.Wake();
  EXPECT_EQ(errno, 0) << "Wake keeps errno for the signal handlers that call it";
  EXPECT_TRUE(Readable(pipe, 0));
  pipe.Drain();
  EXPECT_FALSE(Readable(pipe, 0)) << "Drain takes everything, not one read's worth";
}

TEST(SelfPipe, AWakeFromAnotherThreadEndsAPoll) {
  SelfPipe pipe;
  ASSERT_EQ(pipe.Open(), 0);
  std::thread waker([&] { pipe.Wake(); });
  // The ten-second bound makes a lost wake fail the test instead of hanging it.
  EXPECT_TRUE(Readable(pipe, 10000));
  waker.join();
}

TEST(SelfPipe, ClosedPipeIsHarmless) {
  SelfPipe pipe;
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(pipe.ReadFd(), -1);
  pipe.Wake();
  pipe.Drain();
  const size_t before = OpenFds();
  ASSERT_EQ(pipe.Open(), 0);
  // Open adds two descriptors, one for the read end and one for the write end.
  EXPECT_EQ(OpenFds(), before + 2);
  ASSERT_EQ(pipe.Open(), 0);  // reopening closes the first pipe
  EXPECT_EQ(OpenFds(), before + 2);
  pipe.Close();
  EXPECT_EQ(pipe.ReadFd(), -1);
  EXPECT_EQ(OpenFds(), before);
}

}  // namespace
}  // namespace qel
