// The board server on a pseudo-terminal, seen from a plain host: it counts
// the bytes that cross both ways, and a paced answer arrives whole.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/block_frame.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "sim/pty/pseudo_terminal.h"

namespace qel::sim {
namespace {

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n != 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> Frame(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(block::kMaxFrame);
  out.resize(block::EncodeFrame(code, 0, payload.data(), payload.size(), out.data()));
  return out;
}

TEST(PtyServer, CountsTheBytesThatCrossBothWays) {
  for (const int baud : {0, 115200}) {
    SCOPED_TRACE(baud);
    BoardConfig config;
    config.baud = baud;
    config.banner = "hello\r\n";
    Board board(config);
    PtyServer server(board);
    std::string error;
    ASSERT_TRUE(server.Open(&error)) << error;
    std::string runError;
    std::thread serving([&] { server.Run(&runError); });
    // Stops serving however the case ends.
    struct Stopper {
      PtyServer& server;
      std::thread& thread;
      ~Stopper() {
        if (thread.joinable()) {
          server.RequestStop();
          thread.join();
        }
      }
    } stopper{server, serving};

    const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PseudoTerminal::MakeRaw(fd));

    std::vector<uint8_t> in(config.banner.size());
    ASSERT_TRUE(ReadAll(fd, in.data(), in.size()));
    EXPECT_EQ(std::string(in.begin(), in.end()), config.banner);

    // Block mode, then a program request: acknowledgement and result come
    // back, 7 + 8 bytes, both whole and in order.
    size_t sent = 0;
    for (const auto& request : {Frame(block::kEnterBlockMode, {}),
                                Frame(block::kProgramBlock, std::vector<uint8_t>(1024, 0x5A))}) {
      ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      sent += request.size();
      uint8_t ack[7];
      ASSERT_TRUE(ReadAll(fd, ack, sizeof ack));
      EXPECT_EQ(ack[0], block::kAck);
    }
    uint8_t result[8];
    ASSERT_TRUE(ReadAll(fd, result, sizeof result));
    EXPECT_EQ(result[0], block::kProgramResult);
    EXPECT_EQ(result[5], 0);

    server.RequestStop();
    serving.join();
    ::close(fd);
    EXPECT_EQ(runError, "");
    EXPECT_EQ(server.BytesFromHost(), sent);
    EXPECT_EQ(server.BytesToHost(), config.banner.size() + 7 + 7 + 8);
    EXPECT_EQ(board.Flash().Bytes()[1023], 0x5A);
  }
}

// A host that writes far faster than a paced line waits as on a real line:
// the server takes the board's input at the line's rate into a bounded
// buffer, and the pseudo-terminal's own buffer, once full, holds the writer.
TEST(PtyServer, AWriterFasterThanThePacedLineWaitsAndTheBoardTakesOnlyWhatTheLineCarries) {
  BoardConfig config;
  config.baud = 1200;  // 120 bytes a second
  config.banner = "";
  Board board(config);
  PtyServer server(board);
  std::string error;
  ASSERT_TRUE(server.Open(&error)) << error;
  std::string runError;
  std::thread serving([&] { server.Run(&runError); });
  struct Stopper {
    PtyServer& server;
    std::thread& thread;
    ~Stopper() {
      server.RequestStop();
      thread.join();
    }
  } stopper{server, serving};

  const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PseudoTerminal::MakeRaw(fd));
  // For a second the host writes as fast as it may and reads the echo.
  constexpr size_t kOffered = size_t{4} << 20;
  const std::vector<uint8_t> chunk(65536, 'a');
  size_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1) && written < kOffered) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n > 0) written += static_cast<size_t>(n);
    uint8_t echo[4096];
    while (::read(fd, echo, sizeof echo) > 0) {
    }
    if (n <= 0) {
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, 10);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The board's buffer and what the line carried meanwhile (doubled, as a
  // margin), however much more was offered.
  const uint64_t bound = Board::kInputBuffer + static_cast<uint64_t>(seconds * 240) + 1024;
  EXPECT_LE(server.BytesFromHost(), bound);
  EXPECT_LT(written, kOffered);  // the writer was held back
  ::close(fd);
}

}  // namespace
}  // namespace qel::sim
