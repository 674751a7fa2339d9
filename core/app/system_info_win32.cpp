/*
 * Answers the SystemInfo queries on Windows: available physical memory from GlobalMemoryStatusEx,
 * and the free space open to the caller on the current drive's root.
 */
#include <direct.h>
#include <windows.h>

#include "core/app/system_info.h"

namespace qel {

std::optional<uint64_t> SystemInfo::AvailableMemory() const {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<uint64_t>(status.ullAvailPhys);
}

std::optional<DiskSpace> SystemInfo::CurrentDiskSpace() const {
  const int drive = _getdrive();  // 1 = A
  if (drive < 1 || drive > 26) return std::nullopt;
  // Drive 3 gives "C:\"; the check above keeps the letter within A to Z.
  const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExA(root, &available, nullptr, nullptr)) return std::nullopt;
  DiskSpace space;
  space.freeBytes = static_cast<uint64_t>(available.QuadPart);
  space.where.assign(1, root[0]);
  return space;
}

}  // namespace qel
