// The results store's costs, side by side in one process:
//
// 1. 32 boards (in-process simulated boards, paced at 115200 baud) flashed
//    by one production run, with and without recording, in alternating
//    rounds: the run's wall time and each board's own time, medians, and
//    their ratios (recording should be within noise: the station only
//    queues each record, the writer thread writes it);
// 2. the time Append() takes on the board's side (it only queues);
// 3. `qelterm-cli results` with a filter (a device, a time) over a SQLite
//    store of 100,000 records, and the same through the store's Query;
// 4. `qelterm-cli results --import` of a report of 100,000 boards.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "core/app/profile.h"
#include "core/line/station.h"
#include "core/results/recorder.h"
#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qel::bench::Median;
using qel::bench::Seconds;

// Also used as the station's maxRunning, so all boards run at once, and RunStation dies unless
// exactly this many boards end done.
constexpr int kBoards = 32;
constexpr int kRounds = 5;
constexpr size_t kImageSize = 8 * 1024;
constexpr int kRecords = 100000;

// Only the wall time of Station::Run is kept; Prepare is left out of it.
struct RunTimes {
  double wall = 0;
};

// Each call builds its own profile, observer and station, so runs share no state but the devices
// and the optional recorder. The recorder is null for the plain run. A failing Prepare or Run, or
// any board not done, ends the benchmark through Die.
RunTimes RunStation(const std::string& image, const std::vector<std::string>& devices,
                    qel::results::Recorder* recorder) {
  qel::Profile profile;
  qel::line::StationObserver observer;
  qel::line::StationRequest request;
  request.operation = qel::BoardOperation::EraseLoad;
  request.devices = devices;
  request.file = image;
  // With maxRunning equal to the board count, no board waits for a free slot.
  request.maxRunning = kBoards;
  request.yes = true;
  qel::line::Station station(request, profile, observer);
  station.SetRecorder(recorder);
  std::string error;
  if (!station.Prepare(&error)) qel::bench::Die(error);
  qel::line::StationTotals totals;
  // The clock starts after Prepare, so setup cost is not in the measured time.
  const auto start = Clock::now();
  if (!station.Run(&totals, &error)) qel::bench::Die(error);
  RunTimes times;
  times.wall = Seconds(start, Clock::now());
  if (totals.done != kBoards) qel::bench::Die("not every board was done");
  return times;
}

std::string Cli() {
  return std::string(QEL_BIN_DIR) + "/qelterm-cli";
}

// Runs the command through the shell, so the time includes starting the shell and the program. Any
// nonzero status ends the benchmark with the command text.
double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) qel::bench::Die("failed: " + command);
  return Seconds(start, Clock::now());
}

}  // namespace

int main() {
  qel::test::TempDir dir("qelbenchresults");
  const std::string image = dir / "fw.bin";
  {
    std::mt19937 rng(1);
    std::string bytes(kImageSize, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::ofstream(image, std::ios::binary) << bytes;
  }
  std::vector<std::string> devices;
  for (int i = 0; i < kBoards; ++i) {
    devices.push_back("bench-board-" + std::to_string(i));
    // Each device name is registered with a factory that makes a DemoDevice paced at 115200 baud.
    // The station opens these names, so no real port is involved.
    qel::RegisterPortBackend(devices.back(), [] {
      qel::sim::BoardConfig config;
      config.baud = 115200;
      return std::make_unique<qel::sim::DemoDevice>(config);
    });
  }

  // 1. 32 boards with and without recording.
  std::vector<double> plain, recorded;
  // Plain and recorded runs alternate within each round, so slow drift over the benchmark falls on
  // both medians alike.
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(RunStation(image, devices, nullptr).wall);
    // The recorder is built anew in each round and goes at the end of the loop body, after the
    // recorded run.
    qel::results::Recorder recorder({true, dir / "results.sqlite", "bench"}, nullptr);
    recorded.push_back(RunStation(image, devices, &recorder).wall);
  }
  std::printf("32 boards, erase-load of %zu KiB at 115200 baud, median of %d runs:\n",
              kImageSize / 1024, kRounds);
  std::printf("  without recording  %.3f s\n", Median(plain));
  std::printf("  with recording     %.3f s   ratio %.3f\n", Median(recorded),
              Median(recorded) / Median(plain));

  // 2. Append on the board's side.
  {
    qel::results::Recorder recorder({true, dir / "append.sqlite", "bench"}, nullptr);
    qel::results::ResultRecord r;
    r.started = r.ended = "2026-12-13T10:00:00.000Z";
    r.device = "/dev/ttyUSB0";
    r.operation = "erase-load";
    r.result = "done";
    std::vector<double> each;
    // Each call is timed on its own, so a single slow queueing shows up as the largest value
    // rather than vanishing in an average.
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      recorder.Append(r);
      each.push_back(Seconds(start, Clock::now()));
    }
    // Sorting makes each.back() the largest time; Median sorts its own copy anyway.
    std::sort(each.begin(), each.end());
    std::printf("Append (the board's side), 1000 calls: median %.1f us, largest %.1f us\n",
                Median(each) * 1e6, each.back() * 1e6);
  }

  // 3. results with a filter over 100,000 records.
  const std::string store = dir / "large.sqlite";
  {
    std::string error;
    auto s = qel::results::MakeSqliteStore(store);
    if (s->Open(&error) != qel::results::OpenResult::Ok) qel::bench::Die(error);
    std::vector<qel::results::ResultRecord> records;
    // Devices cycle over 64 names and stations over 4, so the query's device 7 matches records
    // with i % 64 == 7, e.g. i = 7, 71, 135. Every 50th record is marked failed. Start times step
    // by 30 seconds per record.
    for (int i = 0; i < kRecords; ++i) {
      qel::results::ResultRecord r;
      r.id = qel::results::NewRecordId();
      r.started = r.ended = qel::results::UtcText(
          std::chrono::system_clock::time_point(std::chrono::seconds(1765584000 + i * 30)));
      r.station = "st" + std::to_string(i % 4);
      r.device = "/dev/ttyUSB" + std::to_string(i % 64);
      r.operation = "erase-load";
      r.file = "fw.bin";
      r.fileSize = 3000;
      // The hash text is one hex digit repeated 64 times, picked by i % 16.
      r.fileSha256 = std::string(64, "0123456789abcdef"[i % 16]);
      r.result = i % 50 == 0 ? "failed" : "done";
      r.fields = {{"serial", "S" + std::to_string(i)}};
      records.push_back(std::move(r));
    }
    int added = 0;
    // The whole vector goes in one Append call; added receives the count stored.
    if (!s->Append(records, &added, &error)) qel::bench::Die(error);
    // Timing starts after the store is filled, so only Query is measured.
    const auto start = Clock::now();
    qel::results::ResultsQuery query;
    query.device = "/dev/ttyUSB7";
    query.since = "2025-12-20T00:00:00.000Z";
    std::vector<qel::results::ResultRecord> back;
    if (!s->Query(query, &back, &error)) qel::bench::Die(error);
    std::printf("Query over %d records, one device since a day: %zu records in %.3f s\n", kRecords,
                back.size(), Seconds(start, Clock::now()));
  }
  // Every CLI run below reads the store just filled. The profile path is not created anywhere in
  // this program.
  const std::string base = Cli() + " --profile " + (dir / "none.ini") + " --results " + store;
  std::printf("qelterm-cli results --device D --since T (table): %.3f s\n",
              TimeCommand(base + " results --device /dev/ttyUSB7 --since 2025-12-20 >/dev/null"));
  std::printf("qelterm-cli results --failed --format csv: %.3f s\n",
              TimeCommand(base + " results --failed --format csv >/dev/null"));
  std::printf("qelterm-cli results --limit 50 (newest of all): %.3f s\n",
              TimeCommand(base + " results --limit 50 >/dev/null"));

  // 4. --import of a report of 100,000 boards.
  const std::string report = dir / "report.json";
  {
    std::ofstream out(report);
    out << "{\"operation\": \"erase-load\", \"file\": {\"path\": \"fw.bin\", \"size\": 3000, "
           "\"sha256\": \""
        << std::string(64, 'a') << "\"}, \"started\": \"2026-12-13T10:00:00.000Z\", \"boards\": [";
    // A comma precedes every element except the first, which keeps the boards array well-formed
    // JSON.
    for (int i = 0; i < kRecords; ++i) {
      out << (i ? "," : "") << "{\"device\": \"/dev/ttyUSB" << i % 64
          << "\", \"result\": \"done\", \"exit_status\": 0, \"seconds\": 2.5, \"message\": "
             "\"Down-Load successful\", \"step\": \"\", \"bytes_done\": 3000}";
    }
    out << "]}\n";
  }
  // Both runs import the same report into the same store, which nothing above this line writes.
  const std::string importTo = Cli() + " --profile " + (dir / "none.ini") + " --results " +
                               (dir / "import.sqlite") + " results --import " + report +
                               " >/dev/null";
  std::printf("qelterm-cli results --import of %d boards: %.3f s (again, adding nothing: %.3f s)\n",
              kRecords, TimeCommand(importTo), TimeCommand(importTo));
  return 0;
}
