#include "core/serial/posix_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "core/serial/posix_fd.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace qel {
namespace {

struct BaudEntry {
  int baud;
  speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool SpeedOf(int baud, speed_t* speed) {
  for (const BaudEntry& e : kBauds) {
    if (e.baud == baud) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

// Raw mode with no wait for bytes (VMIN and VTIME 0), the receiver on and
// the modem lines ignored. Raw mode must not touch the line format: it is
// kept across cfmakeraw.
void MakeRaw(termios* tio) {
  tcflag_t format = CSIZE | CSTOPB | PARENB | PARODD;
#ifdef CMSPAR
  format |= CMSPAR;
#endif
  const tcflag_t kept = tio->c_cflag & format;
  ::cfmakeraw(tio);
  tio->c_cflag = (tio->c_cflag & ~format) | kept | CLOCAL | CREAD;
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

// Each Set step below returns 0, or EINVAL with the field left as it was
// when the value has no termios form.

int SetSpeed(termios* tio, int baud) {
  speed_t speed;
  if (!SpeedOf(baud, &speed)) return EINVAL;
  ::cfsetispeed(tio, speed);
  ::cfsetospeed(tio, speed);
  return 0;
}

int SetParity(termios* tio, Parity parity) {
  int result = 0;
  tcflag_t bits = 0;
  switch (parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      bits = PARENB | PARODD;
      break;
    case Parity::Even:
      bits = PARENB;
      break;
#ifdef CMSPAR
    case Parity::Mark:
      bits = PARENB | PARODD | CMSPAR;
      break;
    case Parity::Space:
      bits = PARENB | CMSPAR;
      break;
#else
    case Parity::Mark:
    case Parity::Space:
      result = EINVAL;
      bits = tio->c_cflag & (PARENB | PARODD);
      break;
#endif
  }
  tcflag_t parityBits = PARENB | PARODD;
#ifdef CMSPAR
  parityBits |= CMSPAR;
#endif
  tio->c_cflag = (tio->c_cflag & ~parityBits) | bits;
  return result;
}

int SetDataBits(termios* tio, int dataBits) {
  tcflag_t size = CS8;
  switch (dataBits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return EINVAL;
  }
  tio->c_cflag = (tio->c_cflag & ~CSIZE) | size;
  return 0;
}

void SetStopBits(termios* tio, StopBits stopBits) {
  // A UART set to two stop bits sends 1.5 with five data bits.
  if (stopBits == StopBits::One) {
    tio->c_cflag &= ~CSTOPB;
  } else {
    tio->c_cflag |= CSTOPB;
  }
}

// The software (IXON/IXOFF) and hardware (CRTSCTS) handshakes; IXANY is
// always off.
int SetFlowControl(termios* tio, FlowControl flow) {
  int result = 0;
  const bool xon = flow == FlowControl::XonXoff || flow == FlowControl::XonRts;
  const bool rts = flow == FlowControl::Rts || flow == FlowControl::XonRts;
  tio->c_iflag &= ~(IXON | IXOFF | IXANY);
  if (xon) tio->c_iflag |= IXON | IXOFF;
#ifdef CRTSCTS
  tio->c_cflag &= ~CRTSCTS;
  if (rts) tio->c_cflag |= CRTSCTS;
#else
  if (rts) result = EINVAL;
#endif
  return result;
}

}  // namespace

PosixPort::~PosixPort() {
  Close();
}

int PosixPort::Open(const std::string& device) {
  Close();
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  if (!::isatty(fd)) {
    ::close(fd);
    return ENOTTY;
  }
  // TIOCEXCL keeps other openers out of the tty; the flock tells cooperating
  // programs (and a second channel, which TIOCEXCL does not stop when run as
  // root) that the port is taken.
  if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return error;
  }
  int error = wake_.Open();
  if (error == 0) error = writeWake_.Open();
  if (error != 0) {
    wake_.Close();
    ::close(fd);
    return error;
  }
  fd_ = fd;
  hungUp_ = false;
  countersKnown_ = false;
  countersUnsupported_ = false;
  return 0;
}

int PosixPort::ApplySettings(termios* tio, const PortSettings& settings, FlowControl flow) {
  int result = 0;
  // Each step leaves its field as it was when it refuses the value; the
  // others still apply.
  const auto step = [&result](int error) {
    if (error != 0) result = error;
  };
  MakeRaw(tio);
  if (settings.baud) step(SetSpeed(tio, *settings.baud));
  if (settings.parity) step(SetParity(tio, *settings.parity));
  if (settings.dataBits) step(SetDataBits(tio, *settings.dataBits));
  if (settings.stopBits) SetStopBits(tio, *settings.stopBits);
  step(SetFlowControl(tio, flow));
  return result;
}

int PosixPort::Configure(const PortSettings& settings, FlowControl flow) {
  if (fd_ < 0) return EBADF;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return errno;
  // A refused value still leaves the port raw and usable with the rest.
  int result = ApplySettings(&tio, settings, flow);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0 && result == 0) result = errno;

  // Without the hardware handshake RTS is a plain output line: off for "None",
  // held on for Xon/Xoff. Pseudo-terminals have no modem lines; that is fine.
  if (flow == FlowControl::None || flow == FlowControl::XonXoff) {
    int bits = TIOCM_RTS;
    ::ioctl(fd_, flow == FlowControl::None ? TIOCMBIC : TIOCMBIS, &bits);
  }
  return result;
}

long PosixPort::Read(uint8_t* buffer, size_t max, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return -1;
  }
  while (true) {
    ssize_t n = ::read(fd_, buffer, max);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) {
      // A raw tty answers "nothing there" with 0, and so does a line that
      // hung up (a pseudo-terminal whose other side closed, an unplugged
      // adapter): the wait before tells which.
      if (hungUp_) {
        *error = EIO;
        return -1;
      }
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *error = errno;
    return -1;
  }
}

void PosixPort::WaitReadable(int timeoutMs) {
  if (fd_ < 0) return;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}};
  int rc = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp_ = true;
  if (rc > 0 && (fds[1].revents & POLLIN) != 0) wake_.Drain();
}

void PosixPort::Polled(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp_ = true;
}

bool PosixPort::LooksPresent(const std::string& device) const {
  struct stat info {};
  return ::stat(device.c_str(), &info) == 0;
}

void PosixPort::Interrupt() {
  wake_.Wake();
}

long PosixPort::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno;
      return -1;
    }
    const int left = MsLeft(deadline);
    if (left <= 0) break;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {writeWake_.ReadFd(), POLLIN, 0}};
    int rc = ::poll(fds, 2, left);
    if (rc < 0 && errno != EINTR) {
      *error = errno;
      return -1;
    }
    // Interrupted: what was written so far is all.
    if (rc > 0 && (fds[1].revents & POLLIN) != 0) break;
  }
  return static_cast<long>(done);
}

void PosixPort::InterruptWrite() {
  writeWake_.Wake();
}

void PosixPort::ResetWriteInterrupt() {
  writeWake_.Drain();
}

bool PosixPort::SendBreak() {
  return fd_ >= 0 && ::tcsendbreak(fd_, 0) == 0;
}

unsigned PosixPort::TakeLineErrors() {
#if defined(__linux__) && defined(TIOCGICOUNT)
  if (fd_ < 0 || countersUnsupported_) return 0;
  serial_icounter_struct counts{};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
    countersUnsupported_ = true;  // pseudo-terminals and some adapters
    return 0;
  }
  unsigned bits = 0;
  if (countersKnown_) {
    if (counts.frame != frame_) bits |= kLineErrorFraming;
    if (counts.parity != parity_) bits |= kLineErrorParity;
    if (counts.overrun != overrun_) bits |= kLineErrorOverrun;
    if (counts.brk != brk_) bits |= kLineErrorBreak;
  }
  countersKnown_ = true;
  frame_ = counts.frame;
  parity_ = counts.parity;
  overrun_ = counts.overrun;
  brk_ = counts.brk;
  return bits;
#else
  return 0;
#endif
}

void PosixPort::Close() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::ioctl(fd_, TIOCNXCL);
  }
  CloseFd(&fd_);
  wake_.Close();
  writeWake_.Close();
}

}  // namespace qel
