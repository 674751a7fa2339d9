/*
 * Creates a POSIX pseudo-terminal pair and owns its descriptors. Open allocates and unlocks the
 * master, records the slave's device path and, when asked, opens the slave to set raw mode, then
 * keeps or closes it as the options say. Every failing step goes through one path that stores the
 * failed call with the system's message and closes both sides. Close, run by the destructor and at
 * the start of Open, closes the slave before the master.
 */
#include "sim/pty/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::sim {
namespace {

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  Close();
}

bool PseudoTerminal::MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool PseudoTerminal::Open(const Options& options, std::string* error) {
  Close();
  // The message is built before Close runs, so errno still holds the failed call's code.
  const auto fail = [&](const std::string& what) {
    *error = Errno(what);
    Close();
    slavePath_.clear();
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slavePath_ = name;
  if (options.nonBlockingMaster && !SetNonBlocking(master_)) return fail("fcntl " + slavePath_);

  // The slave is opened at least once even when it is not kept: the raw
  // mode is set through it.
  if (options.keepSlave || options.raw) {
    const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | (options.nonBlockingSlave ? O_NONBLOCK : 0);
    slave_ = ::open(name, flags);
    if (slave_ < 0) return fail(slavePath_);
    if (options.raw && !MakeRaw(slave_)) return fail("tcsetattr " + slavePath_);
    if (!options.keepSlave) CloseSlave();
  }
  return true;
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // Resetting to -1 makes a repeated close do nothing and makes IsOpen report false.
  master_ = -1;
}

void PseudoTerminal::CloseSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PseudoTerminal::Close() {
  CloseSlave();
  CloseMaster();
}

}  // namespace qel::sim
