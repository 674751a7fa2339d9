// The program killed (SIGKILL) at random moments while it writes its
// profile, a log and BMP pictures: what is on disk afterwards is always
// whole. The writer is a forked child of the test doing the program's
// writes in a loop.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "core/app/profile.h"
#include "core/image/dib_buffer.h"
#include "core/terminal/log_file.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The n-th value the writer stores: long enough that a torn write shows.
std::string ProfileValue(int n) {
  return std::to_string(n) + ":" + std::string(static_cast<size_t>(n % 4000), 'v');
}
std::string ProfileText(int n) {
  return "[Termi]\nComPort=3\n\n[Test]\nValue=" + ProfileValue(n) + "\n";
}

// The text shown on the terminal, piece n: a log must be a prefix of the
// pieces in order.
std::string LogPiece(int n) {
  return "line " + std::to_string(n) + " \u00e4\u00f6\u00fc " +
         std::string(static_cast<size_t>(n % 97), '#') + "\n";
}

// A picture whose pixels depend on `seed`, so pictures of two saves differ.
void Paint(CDibBuffer* dib, int seed) {
  BitmapInfoHeader header;
  header.width = 320;
  header.height = 240;
  header.bitCount = 24;
  ASSERT_TRUE(dib->Create(header));
  for (int y = 0; y < dib->Height(); ++y) {
    for (uint32_t x = 0; x < dib->Stride(); ++x)
      dib->Row(y)[x] = static_cast<uint8_t>(x + y + seed);
  }
}

[[noreturn]] void Writer(const fs::path& dir) {
  Profile profile((dir / "qelterm.ini").string());
  LogFile log;
  if (!log.Open((dir / "session.log").string())) _exit(10);
  CDibBuffer pictures[2];
  Paint(&pictures[0], 0);
  Paint(&pictures[1], 1);
  for (int n = 1;; ++n) {
    profile.WriteProfileStringA("Test", "Value", ProfileValue(n));
    log.Write(LogPiece(n));
    pictures[n % 2].SaveBmp(dir / "window.bmp");
  }
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qelcrash.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CrashSafety, KilledWritersLeaveWholeFiles) {
  std::ofstream(dir_ / "qelterm.ini") << ProfileText(0);
  CDibBuffer expected[2];
  Paint(&expected[0], 0);
  Paint(&expected[1], 1);
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> delayUs(0, 30000);
  for (int kill = 0; kill < 100; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    fs::remove(dir_ / "window.bmp");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Writer(dir_);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

    // The profile: the old contents or a whole new one, never torn.
    const std::string profile = ReadAll(dir_ / "qelterm.ini");
    const int value = std::atoi(profile.c_str() + profile.find("Value=") + 6);
    EXPECT_EQ(profile, ProfileText(value));

    // The log: a prefix of what was shown.
    const std::string log = ReadAll(dir_ / "session.log");
    std::string shown;
    for (int n = 1; shown.size() < log.size(); ++n) shown += LogPiece(n);
    EXPECT_EQ(log, shown.substr(0, log.size()));

    // The picture: absent or complete.
    if (fs::exists(dir_ / "window.bmp")) {
      CDibBuffer read;
      ASSERT_TRUE(read.ReadBmp(dir_ / "window.bmp")) << read.LastError();
      const bool first =
          std::memcmp(read.Pixels(), expected[0].Pixels(), expected[0].PackedSize() - 40) == 0;
      const bool second =
          std::memcmp(read.Pixels(), expected[1].Pixels(), expected[1].PackedSize() - 40) == 0;
      EXPECT_TRUE(first || second);
    }
  }
  // The temporary files of killed writes go with the next write.
  Profile profile((dir_ / "qelterm.ini").string());
  EXPECT_TRUE(profile.WriteProfileStringA("Test", "After", "the kills"));
  CDibBuffer picture;
  Paint(&picture, 0);
  EXPECT_TRUE(picture.SaveBmp(dir_ / "window.bmp"));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "qelterm.ini" || name == "session.log" || name == "window.bmp") << name;
  }
}

}  // namespace
}  // namespace qel
