// The device watcher of the station: the pattern's parts, what is present at
// the start, and paths that appear and go away in a temporary folder.

#include "core/line/device_watcher.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace qel::line {
namespace {

namespace fs = std::filesystem;

TEST(DeviceWatcher, SplitsThePatternIntoFolderAndNames) {
  const struct {
    std::string pattern;
    bool ok;
    std::string folder, name;
  } cases[] = {
      {"/dev/ttyUSB*", true, "/dev", "ttyUSB*"},
      {"/ttyS?", true, "/", "ttyS?"},
      {"qel*", true, ".", "qel*"},
      {"/dev/serial/by-id/usb-[AB]*", true, "/dev/serial/by-id", "usb-[AB]*"},
      {"/dev/", false, "", ""},
      {"/dev/tty*/x", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string folder, name, error;
    EXPECT_EQ(DeviceWatcher::SplitPattern(c.pattern, &folder, &name, &error), c.ok) << c.pattern;
    if (c.ok) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_NE(error.find(c.pattern), std::string::npos) << error;
    }
  }
}

TEST(DeviceWatcher, WildcardsMatchAsTheShellsDo) {
  const struct {
    std::string pattern, name;
    bool fold, matches;
  } cases[] = {
      {"COM*", "COM3", false, true},
      {"COM*", "COM", false, true},
      {"COM*", "com12", false, false},
      {"COM*", "com12", true, true},
      {"COM?", "COM12", false, false},
      {"COM??", "COM12", false, true},
      {"ttyUSB[0-3]", "ttyUSB2", false, true},
      {"ttyUSB[0-3]", "ttyUSB4", false, false},
      {"ttyUSB[!0]", "ttyUSB0", false, false},
      {"ttyUSB[!0]", "ttyUSB1", false, true},
      // A range holds both its ends.
      {"qel[a-c]", "qela", false, true},
      {"qel[a-c]", "qelb", false, true},
      {"qel[a-c]", "qelc", false, true},
      {"qel[a-c]", "qeld", false, false},
      {"qel[a-c]", "qelC", true, true},
      {"qel[!a-c]", "qelc", false, false},
      {"qel[!a-c]", "qeld", false, true},
      {"qel[x0-2]", "qel2", false, true},
      {"*ACM*", "ttyACM0", false, true},
      {"a*b*c", "aXbYbZc", false, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"[ab", "[ab", false, true},
      {"", "", false, true},
      {"", "x", false, false},
      // A leading dot is matched only by a dot: not ".", ".." or hidden names.
      {"*", ".", false, false},
      {"*", "..", false, false},
      {"?qel0", ".qel0", false, false},
      {"[.]qel0", ".qel0", false, false},
      {".q*", ".qel0", false, true},
      {"q*", "q.el0", false, true},
      // No escape character: a backslash is a character of the name.
      {"qel\\*", "qel\\x", false, true},
      {"qel\\*", "qel*", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceWatcher::Matches(c.pattern, c.name, c.fold), c.matches)
        << c.pattern << " " << c.name;
  }
}

#ifdef __linux__
class Events {
 public:
  void Add(const std::string& path, bool appeared) {
    std::lock_guard lock(mutex_);
    seen_.push_back((appeared ? "+" : "-") + fs::path(path).filename().string());
    changed_.notify_all();
  }
  // The events once there are `count` of them (or what came within `limit`).
  std::vector<std::string> Wait(size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(DeviceWatcher, ListsThePresentAndReportsWhatComesAndGoes) {
  std::string pattern = (fs::temp_directory_path() / "qelwatch.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "qel0") << "";
  std::ofstream(dir / "other") << "";
  Events events;
  DeviceWatcher watcher((dir / "qel*").string());
  std::string error;
  ASSERT_TRUE(watcher.Start([&](const std::string& p, bool a) { events.Add(p, a); }, &error))
      << error;
  EXPECT_EQ(watcher.Present(), std::vector<std::string>{(dir / "qel0").string()});

  std::ofstream(dir / "nomatch") << "";  // not reported
  fs::create_symlink(dir / "other", dir / "qel1");
  std::ofstream(dir / "tmp") << "";
  fs::rename(dir / "tmp", dir / "qel2");
  fs::remove(dir / "qel1");
  fs::remove(dir / "qel0");
  EXPECT_EQ(events.Wait(4), (std::vector<std::string>{"+qel1", "+qel2", "-qel1", "-qel0"}));
  watcher.Stop();
  // Nothing after Stop.
  std::ofstream(dir / "qel3") << "";
  EXPECT_EQ(events.Wait(5, std::chrono::milliseconds(300)).size(), 4u);
  fs::remove_all(dir);
}

// The watch lists the names the one matcher picks (Windows uses it on its
// serial map): no hidden name, and a backslash is a character, no escape.
TEST(DeviceWatcher, TheWatchListsWhatTheMatcherPicks) {
  test::TempDir dir("qelwatch");
  const std::vector<std::string> names = {"qel0", "qel1", ".qel2", "qel\\x", "qel*", "other"};
  for (const std::string& name : names) std::ofstream(dir / name) << "";
  for (const std::string pattern : {"qel*", "qel\\*", "*", "qel[!0]", ".q*"}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      if (DeviceWatcher::Matches(pattern, name, false)) expected.push_back(dir / name);
    }
    DeviceWatcher watcher(dir / pattern);
    std::string error;
    ASSERT_TRUE(watcher.Start([](const std::string&, bool) {}, &error)) << error;
    std::vector<std::string> present = watcher.Present();
    watcher.Stop();
    std::sort(present.begin(), present.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
  }
}

// udev removes /dev/serial/by-id/ (and /dev/serial/) with the last board
// and makes them again for the next one: the watch follows the folder.
TEST(DeviceWatcher, AFolderThatGoesAndComesBackIsWatchedAgain) {
  std::string top = (fs::temp_directory_path() / "qelwatch.XXXXXX").string();
  ASSERT_NE(::mkdtemp(top.data()), nullptr);
  const fs::path dir = fs::path(top) / "serial" / "by-id";
  fs::create_directories(dir);
  Events events;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> folder;  // what the folder listener was told, in order
  DeviceWatcher watcher((dir / "qel*").string());
  std::string error;
  ASSERT_TRUE(watcher.Start([&](const std::string& p, bool a) { events.Add(p, a); }, &error,
                            [&](const std::string& f, bool present) {
                              EXPECT_EQ(f, dir.string());
                              std::lock_guard lock(mutex);
                              folder.push_back(present);
                              changed.notify_all();
                            }))
      << error;
  auto waitFolder = [&](size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return folder.size() >= count; });
    return folder;
  };

  std::ofstream(dir / "qel0") << "";
  EXPECT_EQ(events.Wait(1), (std::vector<std::string>{"+qel0"}));
  fs::remove_all(fs::path(top) / "serial");
  EXPECT_EQ(waitFolder(1), std::vector<bool>{false});
  // Made again in two steps, with a board already in it when the folder
  // is looked at, and one more after.
  fs::create_directory(fs::path(top) / "serial");
  fs::create_directory(dir);
  std::ofstream(dir / "qel1") << "";
  EXPECT_EQ(waitFolder(2), (std::vector<bool>{false, true}));
  std::ofstream(dir / "qel2") << "";
  std::ofstream(dir / "other") << "";
  const std::vector<std::string> seen = events.Wait(4);
  EXPECT_EQ(seen, (std::vector<std::string>{"+qel0", "-qel0", "+qel1", "+qel2"}));
  // Each board once, even when its event and the look at the folder both saw it.
  EXPECT_EQ(events.Wait(5, std::chrono::milliseconds(300)).size(), 4u);
  watcher.Stop();
  fs::remove_all(top);
}

TEST(DeviceWatcher, AMissingFolderIsNamed) {
  DeviceWatcher watcher("/nonexistent-qel-folder/tty*");
  std::string error;
  EXPECT_FALSE(watcher.Start([](const std::string&, bool) {}, &error));
  EXPECT_NE(error.find("/nonexistent-qel-folder"), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace qel::line
