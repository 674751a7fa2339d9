// Host cost of the terminal's receive path and of profile reads, measured
// side by side in one run:
//   - one 1031-byte batch through DisplayText + PlanAppend (text and hex
//     views) against copying the same batch, and against the time the batch
//     takes on the line at 115200 baud (the headroom of the display thread);
//   - a profile integer read from a profile of typical size against a
//     std::map lookup of the same key.
// Prints times per operation and the ratios between them.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "core/app/profile.h"
#include "core/terminal/display_path.h"

namespace {

double NsPerCall(int rounds, const std::function<void()>& op) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) op();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / rounds;
}

}  // namespace

int main() {
  uint8_t batch[qel::kDisplayBatch];
  const char line[] = "QEL-Nx> status \x82t\x8A ok\r\n";
  for (size_t i = 0; i < sizeof batch; ++i) {
    batch[i] = static_cast<uint8_t>(line[i % (sizeof line - 1)]);
  }
  batch[100] = 0x07;
  batch[500] = 0x08;

  std::string text;
  qel::AppendPlan plan;
  uint8_t copy[sizeof batch];
  volatile size_t sink = 0;
  constexpr int kRounds = 20000;

  const double textView = NsPerCall(kRounds, [&] {
    qel::DisplayText(batch, sizeof batch, false, &text);
    qel::PlanAppend(text, false, 8000, &plan);
    sink = sink + plan.text.size();
  });
  const double hexView = NsPerCall(kRounds, [&] {
    qel::DisplayText(batch, sizeof batch, true, &text);
    qel::PlanAppend(text, true, 8000, &plan);
    sink = sink + plan.text.size();
  });
  const double memcpyBatch = NsPerCall(kRounds * 10, [&] {
    std::memcpy(copy, batch, sizeof batch);
    sink = sink + copy[sink % sizeof copy];
  });
  const double lineNs = sizeof batch * 10 / 115200.0 * 1e9;  // 10 bits a byte

  qel::Profile profile;
  const char* sections[] = {"Termi", "View", "UpLoad", "Font", "Files", "General", "Frame"};
  std::map<std::string, std::string> map;
  for (const char* s : sections) {
    for (int k = 0; k < 6; ++k) {
      const std::string key = "Key" + std::to_string(k);
      profile.WriteProfileInt(s, key, k);
      map[std::string(s) + "/" + key] = std::to_string(k);
    }
  }
  const double profileRead = NsPerCall(kRounds, [&] {
    sink = sink + static_cast<size_t>(profile.GetProfileIntA("Frame", "Key5", 0));
  });
  const double mapRead =
      NsPerCall(kRounds * 10, [&] { sink = sink + map.find("Frame/Key5")->second.size(); });

  std::printf("display batch (1031 bytes), text view: %10.0f ns\n", textView);
  std::printf("display batch (1031 bytes), hex view:  %10.0f ns\n", hexView);
  std::printf("memcpy of the batch:                   %10.0f ns\n", memcpyBatch);
  std::printf("the batch on the line at 115200 baud:  %10.0f ns\n", lineNs);
  std::printf("ratio text view / memcpy:  %8.1f\n", textView / memcpyBatch);
  std::printf("ratio hex view / text view: %7.2f\n", hexView / textView);
  std::printf("line time / text view (headroom): %8.0f\n", lineNs / textView);
  std::printf("profile int read: %8.0f ns; std::map lookup: %6.0f ns; ratio %6.1f\n", profileRead,
              mapRead, profileRead / mapRead);
  return sink == 0 ? 1 : 0;
}
