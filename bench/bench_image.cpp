// Saving and reloading a 1024 x 768 8-bit picture as BMP, side by side with
// the plain file write and read of the same bytes (the floor), in one run.
// Prints each time and the ratio to the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/image/dib_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median over rounds of the mean time of one call, in microseconds.
double Time(const std::function<void()>& f, int calls, int rounds) {
  std::vector<double> t;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "qel_bench_image";
  fs::create_directories(dir);
  qel::CDibBuffer dib;
  qel::BitmapInfoHeader info;
  info.width = 1024;
  info.height = 768;
  info.bitCount = 8;
  if (!dib.Create(info)) return 1;
  for (int i = 0; i < 1024; ++i) dib.ColorTable()[i] = uint8_t(i * 7);
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) dib.Row(y)[x] = uint8_t(x ^ y);
  }
  const fs::path ours = dir / "ours.bmp";
  const fs::path raw = dir / "raw.bin";
  std::vector<char> bytes(14 + dib.PackedSize());
  bool ok = true;

  const int calls = 20, rounds = 9;
  const double save = Time([&] { ok &= dib.SaveBmp(ours); }, calls, rounds);
  const double write =
      Time([&] { std::ofstream(raw, std::ios::binary).write(bytes.data(), long(bytes.size())); },
           calls, rounds);
  qel::CDibBuffer back;
  const double load = Time([&] { ok &= back.ReadBmp(ours); }, calls, rounds);
  const double read =
      Time([&] { std::ifstream(raw, std::ios::binary).read(bytes.data(), long(bytes.size())); },
           calls, rounds);

  std::printf("1024 x 768 8-bit BMP, %zu bytes (median of %d rounds of %d)\n", bytes.size(), rounds,
              calls);
  std::printf("  SaveBmp      %8.1f us   plain write %8.1f us   ratio %.2f\n", save, write,
              save / write);
  std::printf("  ReadBmp      %8.1f us   plain read  %8.1f us   ratio %.2f\n", load, read,
              load / read);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
