#pragma once
// A pseudo-terminal for end-to-end tests: the channel (or the program under
// test) opens the slave side by path, the test plays the board on the master
// side. The test
// also keeps a slave descriptor of its own, to read back the line settings
// with tcgetattr and to keep the line up while the channel closes and opens.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  bool Write(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
      ssize_t n = ::write(master_, p, length);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }

  // Reads exactly `count` bytes from the master, or fewer when nothing comes
  // for `idleMs` (so a broken channel fails the test instead of hanging it).
  std::vector<uint8_t> Read(size_t count, int idleMs = 5000) {
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    while (out.size() < count) {
      pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, idleMs) <= 0) break;
      size_t want = std::min(sizeof buffer, count - out.size());
      ssize_t n = ::read(master_, buffer, want);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  std::string ReadText(size_t count, int idleMs = 5000) {
    const std::vector<uint8_t> bytes = Read(count, idleMs);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace qel::test
