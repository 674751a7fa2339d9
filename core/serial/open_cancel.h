#pragma once
// A cancel for the opening of a device on one thread. A back-end whose open
// may wait (a network port's name lookup, connection and negotiation) gives
// up at once when the descriptor set here for the opening thread becomes
// readable. A production run gives each board a descriptor of its own, so
// that cancelling one board ends its connect and leaves the others alone.

namespace qel {

// The descriptor of the calling thread (only polled, never read); -1 when
// none is set.
int ThreadOpenCancelFd();

// Sets the calling thread's descriptor for its lifetime and restores the
// previous one after.
class OpenCancelScope {
 public:
  explicit OpenCancelScope(int fd);
  ~OpenCancelScope();
  OpenCancelScope(const OpenCancelScope&) = delete;
  OpenCancelScope& operator=(const OpenCancelScope&) = delete;

 private:
  int previous_;
};

}  // namespace qel
