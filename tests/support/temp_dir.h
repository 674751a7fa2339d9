#pragma once
// A temporary folder of the test's own, removed with all it holds when it
// goes (also when the test fails half-way).

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace qel::test {

class TempDir {
 public:
  explicit TempDir(const std::string& stem = "qeltest") {
    namespace fs = std::filesystem;
    // A new folder of its own: tests of several processes run side by side.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate = fs::temp_directory_path() / (stem + "_" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(candidate, error)) path_ = candidate;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qel::test
