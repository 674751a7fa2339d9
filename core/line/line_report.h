#pragma once
// The JSON report of a production run: the program's version, the station,
// the operation (or the script), the file (path, size, SHA-256), when the
// run started, the totals, and one entry per board (device, result, exit
// status, seconds, message, the step it ended in, the bytes of the file the
// board accepted, the fields its script recorded, and the USB identity of
// its device when known). Written atomically, so a reader sees the
// previous report or the new one, never half of one.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/line/board_state.h"

namespace qel::line {

struct ReportHeader {
  BoardOperation operation = BoardOperation::EraseLoad;
  std::string file;  // empty: the operation sends no file
  uint64_t size = 0;
  std::string sha256;
  std::chrono::system_clock::time_point started{};
  std::string script;   // the script each board ran instead of the operation, or ""
  std::string station;  // the station's name
};

// The report's "totals": the boards that ended so.
struct ReportTotals {
  int done = 0;
  int failed = 0;
  int cancelled = 0;
};

class LineReport {
 public:
  // False in a build without the JSON library (the report is then left out).
  static bool Available();
  // The report as a JSON document (empty where not available).
  static std::string Json(const ReportHeader& header, const std::vector<BoardState>& boards);
  // The totals of the boards that ended.
  static ReportTotals Totals(const std::vector<BoardState>& boards);
  // Writes it; false with *error naming the file and the cause.
  static bool Write(const std::string& path, const ReportHeader& header,
                    const std::vector<BoardState>& boards, std::string* error);
  // A moment as UTC in ISO 8601 with milliseconds ("2026-12-13T10:27:40.123Z").
  static std::string UtcTime(std::chrono::system_clock::time_point time);
};

}  // namespace qel::line
