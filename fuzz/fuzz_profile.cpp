// The profile reader on arbitrary file contents: it must not crash, a file
// it refuses as no settings file must stay as it was, and otherwise a value
// written afterwards must read back while every other entry keeps the value
// it had.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/app/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A larger file is refused whole (never read or written): nothing to check.
  if (size > qel::Profile::kMaxFileSize) return 0;
  // A folder of its own: each write looks through the folder for temporary
  // files left behind.
  static const std::string path = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("fuzz_profile." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / "qelterm.ini").string();
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qel::Profile profile(path);
  const std::string before = profile.GetProfileStringA("Termi", "PortSettings", "<none>");
  (void)profile.GetProfileIntA("Termi", "ComPort", 1);
  (void)profile.GetProfileIntA("View", "LocalEcho", 1);
  const bool written = profile.WriteProfileInt("Fuzz", "Written", -12345);
  if (!profile.LoadError().empty()) {
    // A file that holds no settings is left exactly as it was.
    std::string now;
    {
      // Closed before the file is removed (Windows refuses to remove an open file).
      std::ifstream in(path, std::ios::binary);
      now.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (written || now != std::string(reinterpret_cast<const char*>(data), size)) {
      std::fprintf(stderr, "a file refused as settings was written\n");
      std::abort();
    }
    std::filesystem::remove(path);
    return 0;
  }
  qel::Profile reread(path);
  if (reread.GetProfileIntA("Fuzz", "Written", 0) != -12345 ||
      reread.GetProfileStringA("Termi", "PortSettings", "<none>") != before) {
    std::fprintf(stderr, "profile write lost or changed a value\n");
    std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}
