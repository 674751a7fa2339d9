#pragma once
// Raises the calling thread's scheduling priority for a scope (the flash
// download runs that way) and puts it back afterwards. Where the system does
// not allow it, nothing changes and nothing is reported.

namespace qel {

class ScopedHighPriority {
 public:
  ScopedHighPriority();
  ~ScopedHighPriority();
  ScopedHighPriority(const ScopedHighPriority&) = delete;
  ScopedHighPriority& operator=(const ScopedHighPriority&) = delete;

 private:
  bool raised_ = false;
  int previous_ = 0;
};

}  // namespace qel
