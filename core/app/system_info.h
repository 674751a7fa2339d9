#pragma once
// What the About box reports of the machine: the physical memory available
// and the free space where the program works. Figures are 64-bit.

#include <cstdint>
#include <optional>
#include <string>

namespace qel {

// Free space of the current folder's drive or file system.
struct DiskSpace {
  uint64_t freeBytes = 0;  // available to this user
  std::string where;       // the drive letter ("C") or the mount point ("/home")
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // Physical memory available for new work, in bytes; none when the system
  // does not tell.
  virtual std::optional<uint64_t> AvailableMemory() const;
  // Free space where the current folder lies; none when the query fails.
  virtual std::optional<DiskSpace> CurrentDiskSpace() const;
};

}  // namespace qel
