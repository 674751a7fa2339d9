#include "core/flash/download_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qeldownload.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(DownloadFileTest, OnlyRegularFilesTheProtocolCanAddressOpen) {
  const std::string atLimit = Write("limit.bin", "");
  fs::resize_file(atLimit, DownloadFile::kMaxSize);  // sparse
  const std::string beyond = Write("beyond.bin", "");
  fs::resize_file(beyond, DownloadFile::kMaxSize + 1);
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    DownloadFile::Opened expected;
  } cases[] = {
      {Write("empty.bin", ""), DownloadFile::Opened::Ok},
      {atLimit, DownloadFile::Opened::Ok},
      {beyond, DownloadFile::Opened::TooLarge},
      {(dir_ / "folder").string(), DownloadFile::Opened::Failed},
      {(dir_ / "missing.bin").string(), DownloadFile::Opened::Failed},
      {"/dev/zero", DownloadFile::Opened::Failed},
  };
  for (const Case& c : cases) {
    DownloadFile file;
    EXPECT_EQ(file.Open(c.path), c.expected) << c.path;
  }
  DownloadFile file;
  ASSERT_EQ(file.Open(beyond), DownloadFile::Opened::TooLarge);
  EXPECT_EQ(file.Size(), DownloadFile::kMaxSize + 1);
}

TEST_F(DownloadFileTest, ReadsBlocksInAnyOrderAndNothingBeyondTheFile) {
  std::string bytes(2500, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  DownloadFile file;
  ASSERT_EQ(file.Open(Write("image.bin", bytes)), DownloadFile::Opened::Ok);
  EXPECT_EQ(file.Size(), 2500u);
  struct Case {
    uint64_t offset;
    size_t length;
    bool ok;
  } cases[] = {
      {0, 1024, true}, {1024, 1024, true}, {1024, 1024, true},  // a block sent again
      {0, 1024, true}, {2048, 452, true},  {2048, 453, false},
      {2500, 0, true}, {2501, 0, false},   {~0ull, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.length + 1, 0xAA);
    EXPECT_EQ(file.Read(c.offset, c.length, block.data()), c.ok) << c.offset << "+" << c.length;
    if (c.ok) {
      EXPECT_EQ(std::string(block.begin(), block.end() - 1), bytes.substr(c.offset, c.length));
    }
    EXPECT_EQ(block.back(), 0xAA) << "wrote past the block";
  }
}

TEST_F(DownloadFileTest, AFileThatShrinksWhileSentFailsTheRead) {
  const std::string path = Write("image.bin", std::string(3000, 'x'));
  DownloadFile file;
  ASSERT_EQ(file.Open(path), DownloadFile::Opened::Ok);
  uint8_t block[1024];
  ASSERT_TRUE(file.Read(0, 1024, block));
  fs::resize_file(path, 1500);
  EXPECT_FALSE(file.Read(1024, 1024, block));
  EXPECT_FALSE(file.Read(2048, 952, block));
}

TEST(DownloadFile, BytesReadBeforeAreSentLikeAFile) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(2500);
  for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<uint8_t>(i * 7);
  DownloadFile file;
  ASSERT_EQ(file.Use(bytes), DownloadFile::Opened::Ok);
  EXPECT_EQ(file.Size(), 2500u);
  uint8_t block[1024];
  ASSERT_TRUE(file.Read(2048, 452, block));
  EXPECT_EQ(block[451], (*bytes)[2499]);
  EXPECT_FALSE(file.Read(2048, 453, block));  // past the end
  EXPECT_FALSE(file.Read(~0ull, 1, block));
  EXPECT_EQ(file.Use(nullptr), DownloadFile::Opened::Failed);
  EXPECT_EQ(file.Use(std::make_shared<std::vector<uint8_t>>(DownloadFile::kMaxSize + 1)),
            DownloadFile::Opened::TooLarge);
}

TEST(DownloadFile, EraseLengthLeavesAWholeKilobyteAfterTheFile) {
  EXPECT_EQ(EraseLengthFor(DownloadFile::kMaxSize), DownloadFile::kMaxSize + 1024);
}

}  // namespace
}  // namespace qel
