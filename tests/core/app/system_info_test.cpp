#include "core/app/system_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

namespace qel {
namespace {

TEST(SystemInfoTest, MemoryIsReportedInBytes) {
  const auto memory = SystemInfo().AvailableMemory();
  ASSERT_TRUE(memory.has_value());
  // More than a megabyte and less than a petabyte: bytes, not kilobytes or pages.
  EXPECT_GT(*memory, 1ull << 20);
  EXPECT_LT(*memory, 1ull << 50);
}

#ifndef _WIN32

// Runs in a folder and comes back.
class InFolder {
 public:
  explicit InFolder(const char* path) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer)) old_ = buffer;
    ok_ = ::chdir(path) == 0;
  }
  ~InFolder() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  bool Ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

TEST(SystemInfoTest, DiskSpaceNamesTheMountPointOfTheCurrentFolder) {
  for (const char* folder : {"/", "/proc/self", "/tmp", "/usr/share"}) {
    SCOPED_TRACE(folder);
    InFolder in(folder);
    if (!in.Ok()) continue;
    const auto space = SystemInfo().CurrentDiskSpace();
    ASSERT_TRUE(space.has_value());
    const std::string& where = space->where;
    ASSERT_FALSE(where.empty());
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    const std::string cwd = buffer;
    // The mount point lies above the folder, on its device, and its parent
    // is on another one (or it is the root).
    EXPECT_EQ(cwd.compare(0, where.size(), where), 0) << where << " above " << cwd;
    EXPECT_EQ(DeviceOf(where), DeviceOf(cwd));
    if (where != "/") {
      const std::string parent = where.substr(0, std::max<size_t>(1, where.find_last_of('/')));
      EXPECT_NE(DeviceOf(parent), DeviceOf(where)) << where;
    }
  }
}

#else

TEST(SystemInfoTest, DiskSpaceNamesTheCurrentDrive) {
  const auto space = SystemInfo().CurrentDiskSpace();
  ASSERT_TRUE(space.has_value());
  ASSERT_EQ(space->where.size(), 1u);
  EXPECT_TRUE(space->where[0] >= 'A' && space->where[0] <= 'Z') << space->where;
}

#endif

}  // namespace
}  // namespace qel
