// The SHA-256 of the production report, against the standard's examples and,
// where it is installed, against sha256sum.

#include "core/line/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <random>
#include <string>
#include <vector>

namespace qel::line {
namespace {

// Hashes size() bytes rather than stopping at a zero, so the million-byte case and any embedded
// zero bytes are hashed whole.
std::string HexOf(const std::string& text) {
  return Sha256::Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Sha256, MatchesTheStandardsExamples) {
  const struct {
    std::string message;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // On failure only the message length is printed, since the last case is a million characters.
  for (const auto& c : cases) EXPECT_EQ(HexOf(c.message), c.digest) << c.message.size();
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
  std::string data(5000, '\0');
  // A fixed seed makes the data, and so any failing split, the same on every run.
  std::mt19937 rng(7);
  for (char& b : data) b = static_cast<char>(rng());
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // Every split around the 64-byte block and the 56-byte padding edge.
  for (size_t split : {0, 1, 55, 56, 63, 64, 65, 119, 120, 4999}) {
    Sha256 hash;
    // A split of 0 makes the first Update empty; 4999 leaves one byte for the second.
    hash.Update(bytes, split);
    hash.Update(bytes + split, data.size() - split);
    const auto digest = hash.Finish();
    std::string hex;
    // Hex is built here from Finish's bytes, so the streamed digest is checked against the
    // one-shot Hex.
    for (uint8_t b : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    EXPECT_EQ(hex, Sha256::Hex(bytes, data.size())) << split;
  }
}

#ifndef _WIN32
TEST(Sha256, AgreesWithSha256sum) {
  // Lengths around the padding edges and a larger file.
  for (size_t length : {55, 56, 64, 1000, 300000}) {
    std::string data(length, '\0');
    std::mt19937 rng(static_cast<unsigned>(length));
    for (char& b : data) b = static_cast<char>(rng());
    // mkstemp rewrites the XXXXXX in place, so the name must be a writable array.
    char path[] = "/tmp/qelsha.XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    std::string out;
    // If popen fails, out stays empty and the size check below reports it.
    if (std::FILE* pipe = ::popen((std::string("sha256sum ") + path).c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    ::unlink(path);
    ASSERT_GE(out.size(), 64u) << "sha256sum did not run";
    // sha256sum prints the digest first, then the file name, so only the first 64 characters are
    // compared.
    EXPECT_EQ(HexOf(data), out.substr(0, 64)) << length;
  }
}
#endif

}  // namespace
}  // namespace qel::line
