#pragma once
// A pseudo-terminal for end-to-end tests: the channel (or the program under
// test) opens the slave side by path, the test plays the board on the master
// side. The test
// also keeps a slave descriptor of its own, to read back the line settings
// with tcgetattr and to keep the line up while the channel closes and opens.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pty/pseudo_terminal.h"

namespace qel::test {

class Pty {
 public:
  Pty() {
    // The line is left as the system made it: the channel sets it up itself.
    sim::PseudoTerminal::Options options;
    options.raw = false;
    options.nonBlockingSlave = true;
    std::string error;
    pty_.Open(options, &error);
  }

  bool ok() const { return pty_.IsOpen() && pty_.Slave() >= 0; }
  const std::string& path() const { return pty_.SlavePath(); }
  int master() const { return pty_.Master(); }
  int slave() const { return pty_.Slave(); }
  void CloseMaster() { pty_.CloseMaster(); }

  bool Write(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
      ssize_t n = ::write(master(), p, length);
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
      pollfd p = {master(), POLLIN, 0};
      if (::poll(&p, 1, idleMs) <= 0) break;
      size_t want = std::min(sizeof buffer, count - out.size());
      ssize_t n = ::read(master(), buffer, want);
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
  sim::PseudoTerminal pty_;
};

}  // namespace qel::test
