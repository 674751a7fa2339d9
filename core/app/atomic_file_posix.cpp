#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/app/atomic_file.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Temporary files are named ".<name>.tmp-XXXXXX" next to the target. The
// writer holds an exclusive lock on its temporary file until the rename, so
// a file of that name that can be locked belongs to a writer that died.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempSuffixLength = 6;

std::string Describe(const std::string& what, const std::string& path, int err) {
  return what + " '" + path + "': " + std::strerror(err);
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file a write must replace: a symbolic link is followed to its target
// (also a missing one), so the link itself stays a link.
std::string ResolveLinks(const std::string& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) break;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.string();
}

std::string TempPrefix(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTempInfix);
}

// Removes the temporary files that writers killed before their rename left
// behind. A file still locked belongs to a live writer and stays.
void RemoveAbandonedTempFiles(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = TempPrefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTempSuffixLength ||
        name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    const std::string path = (folder / std::string(name)).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Creates and locks a new temporary file; -1 with errno set on failure.
int CreateTempFile(const fs::path& target, std::string* temp) {
  const fs::path folder = target.parent_path();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (folder / (TempPrefix(target) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Between mkostemp and the lock another writer's clean-up may have taken
    // the file for abandoned and removed it: then take a new one.
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *temp = name.data();
      return fd;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  const std::string target = ResolveLinks(path);
  if (!CreateParentFolder(target, error)) return false;

  // A file the user made read-only is left alone: replacing it would undo
  // that choice (the folder usually still allows the rename, even as root).
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = "Cannot save '" + path + "': the file is read-only";
    return false;
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    *error = Describe("Cannot save", path, errno);
    return false;
  }

  RemoveAbandonedTempFiles(target);
  std::string temp;
  const int fd = CreateTempFile(target, &temp);
  if (fd < 0) {
    *error = Describe("Cannot write a temporary file next to", path, errno);
    return false;
  }
  // Keep the permissions of the file being replaced; a new file gets 0644.
  ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);

  int err = 0;
  if (!WriteAll(fd, data)) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The rename happens while the lock is held, so no clean-up takes the file.
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    *error = Describe("Cannot save", path, err);
    return false;
  }
  // Make the rename itself durable.
  const std::string folder = fs::path(target).parent_path().string();
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace qel
