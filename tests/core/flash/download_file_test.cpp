/*
 * Checks DownloadFile, which opens a path or takes bytes already in memory and serves bounded
 * reads from them. Open and Use classify the source as Ok, Empty, TooLarge or Failed; after a
 * failure, Error() gives the reason, such as the kind of non-regular file. Read(offset, length,
 * buffer) copies a range and fails for a range that ends past the file, including a file that
 * shrank after opening. EraseLengthFor gives the erase length for a size.
 */
#include "core/flash/download_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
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
  // Exactly kMaxSize must open as Ok; one byte more is TooLarge.
  fs::resize_file(atLimit, DownloadFile::kMaxSize);  // sparse
  const std::string beyond = Write("beyond.bin", "");
  fs::resize_file(beyond, DownloadFile::kMaxSize + 1);
  fs::create_directory(dir_ / "folder");
  const std::string fifo = (dir_ / "fifo").string();
  // A FIFO and a bound socket give two more kinds of non-regular file, each with its own message.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = (dir_ / "socket").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size and strcpy also copies the terminating null, hence a strict
  // less-than.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    DownloadFile::Opened expected;
    std::string error;  // Error() after the open
  } cases[] = {
      {Write("empty.bin", ""), DownloadFile::Opened::Empty, ""},
      {atLimit, DownloadFile::Opened::Ok, ""},
      {beyond, DownloadFile::Opened::TooLarge, ""},
      {(dir_ / "folder").string(), DownloadFile::Opened::Failed, "a folder, not a regular file"},
      {(dir_ / "missing.bin").string(), DownloadFile::Opened::Failed, "No such file or directory"},
      {"/dev/zero", DownloadFile::Opened::Failed, "a device, not a regular file"},
      {fifo, DownloadFile::Opened::Failed, "a FIFO, not a regular file"},
      {socketPath, DownloadFile::Opened::Failed, "a socket, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadFile file;
    // A FIFO must not wait for a writer: when the open has not come back in
    // time, a writer releases it and the case fails.
    auto opened = std::async(std::launch::async, [&] { return file.Open(c.path); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waited";
      // A non-blocking open of the write end gives a blocked open its writer, so it returns and
      // wait() can finish.
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      opened.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    EXPECT_EQ(opened.get(), c.expected);
    EXPECT_EQ(file.Error(), c.error);
  }
  ::close(listener);
  DownloadFile file;
  // A file that is too large still records its real size, kMaxSize + 1.
  ASSERT_EQ(file.Open(beyond), DownloadFile::Opened::TooLarge);
  EXPECT_EQ(file.Size(), DownloadFile::kMaxSize + 1);
}

TEST_F(DownloadFileTest, ReadsBlocksInAnyOrderAndNothingBeyondTheFile) {
  std::string bytes(2500, '\0');
  // Byte i holds i * 7, so data from a wrong offset shows up in the comparison.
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
    // One byte beyond the requested length holds 0xAA, which shows any write past the block.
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
  // After the cut to 1500 bytes, the block at 1024 would need bytes up to 2048, so the read fails.
  fs::resize_file(path, 1500);
  EXPECT_FALSE(file.Read(1024, 1024, block));
  EXPECT_EQ(file.Error(), "the file got shorter while it was sent");
  // The later block lies wholly past the new end and fails too.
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
  // A null vector fails, an empty one is Empty and kMaxSize + 1 bytes is TooLarge, the same
  // classes as for files.
  EXPECT_EQ(file.Use(nullptr), DownloadFile::Opened::Failed);
  EXPECT_EQ(file.Use(std::make_shared<std::vector<uint8_t>>()), DownloadFile::Opened::Empty);
  EXPECT_EQ(file.Use(std::make_shared<std::vector<uint8_t>>(DownloadFile::kMaxSize + 1)),
            DownloadFile::Opened::TooLarge);
}

TEST(DownloadFile, EraseLengthLeavesAWholeKilobyteAfterTheFile) {
  // The erase covers the file and then a full 1024 bytes more.
  EXPECT_EQ(EraseLengthFor(DownloadFile::kMaxSize), DownloadFile::kMaxSize + 1024);
}

}  // namespace
}  // namespace qel
