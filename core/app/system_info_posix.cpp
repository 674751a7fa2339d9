/*
 * Answers the SystemInfo queries on POSIX systems. Available memory comes from /proc/meminfo when
 * it can be read, with sysconf page counts as the fallback. Free space comes from statvfs on the
 * current folder, and the place reported is its mount point, found by walking up the folder's
 * parents.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/app/system_info.h"

namespace qel {
namespace {

// "MemAvailable:  123456 kB" from /proc/meminfo (Linux).
std::optional<uint64_t> MemInfoAvailable() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (!file) return std::nullopt;
  std::optional<uint64_t> bytes;
  char line[256];
  static constexpr char kKey[] = "MemAvailable:";
  while (std::fgets(line, sizeof line, file)) {
    // Only the MemAvailable line counts; the loop stops there even when the number does not parse,
    // which leaves the result empty.
    if (std::strncmp(line, kKey, sizeof kKey - 1) != 0) continue;
    char* end = nullptr;
    const unsigned long long kb = std::strtoull(line + sizeof kKey - 1, &end, 10);
    // Digits were read only if end moved past the key; the bound keeps kb * 1024 from wrapping, so
    // 123456 kB gives 126418944 bytes.
    if (end != line + sizeof kKey - 1 && kb <= UINT64_MAX / 1024) bytes = kb * 1024;
    break;
  }
  std::fclose(file);
  return bytes;
}

// The mount point of `path`: the highest folder above it on the same device.
std::string MountPoint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path;
  const dev_t device = st.st_dev;
  std::string current = path;
  // Climbs one parent at a time while it stays on the same device; for example, /a/b on a file
  // system mounted at /a stops at /a.
  while (current != "/") {
    const size_t slash = current.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : current.substr(0, slash);
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    current = parent;
  }
  return current;
}

}  // namespace

std::optional<uint64_t> SystemInfo::AvailableMemory() const {
  if (auto bytes = MemInfoAvailable()) return bytes;
#ifdef _SC_AVPHYS_PAGES
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
#endif
  return std::nullopt;
}

std::optional<DiskSpace> SystemInfo::CurrentDiskSpace() const {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return std::nullopt;
  const std::string folder = cwd;
  std::free(cwd);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  DiskSpace space;
  // f_bavail counts units of f_frsize; f_bsize is used instead when f_frsize is zero.
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  space.freeBytes = static_cast<uint64_t>(fs.f_bavail) * unit;
  space.where = MountPoint(folder);
  return space;
}

}  // namespace qel
