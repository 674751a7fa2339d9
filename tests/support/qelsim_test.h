#pragma once
// The fixture of the command-line tests that run against one qelsim board:
// a temporary folder with the test's profile path in it, and the board,
// whose flash is dumped into the folder when it stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/qelsim_board.h"
#include "tests/support/temp_dir.h"

namespace qel::test {

class QelsimTest : public ::testing::Test {
 protected:
  explicit QelsimTest(const std::string& stem) : temp_(stem) {}
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { sim_.reset(); }

  // Starts qelsim with `options` (and a dump of its flash at exit).
  void StartBoard(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--dump", (dir_ / "flash.bin").string()});
    sim_ = std::make_unique<QelsimBoard>(options);
    ASSERT_TRUE(sim_->Started()) << sim_->Err();
    device_ = sim_->Device();
  }
  // Stops qelsim (it has to end cleanly) and returns its flash memory.
  std::string StopBoard() {
    EXPECT_EQ(sim_->Stop(), 0) << sim_->Err();
    return ReadFile(dir_ / "flash.bin");
  }

  // A file of `size` pseudo-random bytes (the same for the same size) in
  // the folder; returns the bytes.
  std::string WriteImage(const std::string& name, size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return bytes;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir temp_;
  std::filesystem::path dir_ = temp_.Path();
  std::string profile_ = (dir_ / "qelterm.ini").string();
  std::string device_;
  std::unique_ptr<QelsimBoard> sim_;
};

}  // namespace qel::test
