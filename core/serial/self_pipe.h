#pragma once
// A self-pipe: the way to wake a thread that sleeps in poll() from another
// thread or from a signal handler. The sleeper polls ReadFd() for POLLIN and
// calls Drain() once it woke; anyone calls Wake().
//
// Both ends are close-on-exec and non-blocking, so Wake() never blocks: a
// full pipe already holds a wake-up. Wake() makes a single write() and keeps
// errno, so a signal handler may call it. Wake-ups do not add up and carry no
// message: the woken thread looks again at the state it waits on.
//
// POSIX only (there is no _posix.cpp on Windows, where events do this).

namespace qel {

class SelfPipe {
 public:
  SelfPipe() = default;
  ~SelfPipe();
  SelfPipe(const SelfPipe&) = delete;
  SelfPipe& operator=(const SelfPipe&) = delete;

  // Makes the pipe (closing one made before). Returns 0 or the errno value.
  int Open();
  void Close();
  bool IsOpen() const { return readFd_ >= 0; }

  // The end to poll for POLLIN; -1 while closed (poll skips it).
  int ReadFd() const { return readFd_; }
  // Async-signal-safe; does nothing while closed.
  void Wake() const;
  // Takes every pending wake-up out of the pipe without blocking.
  void Drain() const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace qel
