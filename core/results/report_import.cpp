/*
 * Turns the JSON text of a qelterm-cli report into one ResultRecord per entry of its "boards"
 * array, or fails with a reason. Report-wide values (operation, start time, file, station,
 * version) are read once and copied into every board's record, while the rest come from each board
 * object. A callback bounds parsing by counting values and depth, and a build without the JSON
 * library compiles only a stub that fails.
 */
#include "core/results/report_import.h"

#include <cmath>

#include "core/app/sha256.h"

#ifdef QEL_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace qel::results {

bool ReportImportAvailable() {
#ifdef QEL_HAVE_JSON
  return true;
#else
  return false;
#endif
}

#ifdef QEL_HAVE_JSON
namespace {

// Ordered: a board's fields keep the order the script added them in.
using json = nlohmann::ordered_json;

// Empty when the key is missing or its value is not a string, so a wrong type reads as absent.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool RecordsFromReport(const std::string& text, const std::string& station,
                       std::vector<ResultRecord>* out, std::string* error) {
  out->clear();
  // What a report can cost is bounded by its shape as well as its size: a
  // few bytes of text ("[[[[", "0,0,0") make a value each in memory, so the
  // nesting and the count of values are limited far above what a real
  // report has (a board is about 25 values, nested 4 deep).
  constexpr int kMaxDepth = 32;
  constexpr size_t kMaxValues = 4'000'000;
  struct TooLarge {
    const char* why;
  };
  size_t values = 0;
  // Runs for each parse event; throwing TooLarge stops the parse at once, before more memory is
  // spent, and returning true keeps every value.
  const json::parser_callback_t limit = [&values](int depth, json::parse_event_t event, json&) {
    if (depth > kMaxDepth) throw TooLarge{"its values are nested deeper than 32 levels"};
    if ((event == json::parse_event_t::value || event == json::parse_event_t::key) &&
        ++values > kMaxValues) {
      throw TooLarge{"it holds more than 4000000 values"};
    }
    return true;
  };
  json report;
  try {
    // With allow_exceptions false a syntax error yields a discarded value, checked next, while the
    // callback's own TooLarge still propagates to the catch.
    report = json::parse(text, limit, /*allow_exceptions=*/false);
  } catch (const TooLarge& tooLarge) {
    *error = std::string("it is not a JSON report of qelterm-cli (") + tooLarge.why + ")";
    return false;
  }
  if (report.is_discarded() || !report.is_object()) {
    *error = "it is not a JSON report of qelterm-cli (not valid JSON)";
    return false;
  }
  const auto boards = report.find("boards");
  if (boards == report.end() || !boards->is_array() || !report.contains("operation")) {
    *error = "it is not a JSON report of qelterm-cli (no \"operation\" and \"boards\")";
    return false;
  }
  // A present but non-string "operation" becomes an empty operation.
  const std::string operation = Text(report, "operation");
  std::chrono::system_clock::time_point started;
  if (!ParseTimePoint(Text(report, "started"), &started)) {
    *error = "its \"started\" is not an ISO 8601 time";
    return false;
  }
  std::string file, sha256;
  int64_t size = -1;
  if (const auto f = report.find("file"); f != report.end() && f->is_object()) {
    file = Text(*f, "path");
    sha256 = Text(*f, "sha256");
    if (const auto s = f->find("size"); s != f->end() && s->is_number_integer()) {
      size = s->get<int64_t>();
    }
  }
  const std::string reportStation = Text(report, "station");
  const std::string version = Text(report, "version");
  // Hashes the whole report text, so the ids depend on every byte: the same file imports with the
  // same ids, but any edited byte gives new ones.
  const std::string digest =
      Sha256::Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  out->reserve(boards->size());
  size_t index = 0;
  for (const json& board : *boards) {
    if (!board.is_object()) {
      *error = "board " + std::to_string(index + 1) + " of its \"boards\" is not an object";
      return false;
    }
    ResultRecord r;
    r.id = StableRecordId(digest + ":" + std::to_string(index++));
    r.started = UtcText(started);
    r.ended = r.started;
    if (const auto s = board.find("seconds"); s != board.end() && s->is_number()) {
      const double seconds = s->get<double>();
      // Non-finite, negative or huge seconds are ignored: seconds stays 0 and ended equals
      // started. Otherwise ended is started plus whole milliseconds, e.g. 12.3456 gives 12345 ms.
      if (std::isfinite(seconds) && seconds >= 0 && seconds < 1e9) {
        r.seconds = seconds;
        r.ended =
            UtcText(started + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
      }
    }
    // The report's own station takes precedence; the argument is only the fallback.
    r.station = reportStation.empty() ? station : reportStation;
    r.programVersion = version;
    r.device = Text(board, "device");
    r.operation = operation;
    r.file = file;
    r.fileSize = size;
    r.fileSha256 = sha256;
    r.result = Text(board, "result");
    // Any other value, including a missing result, is recorded as failed.
    if (r.result != "done" && r.result != "failed" && r.result != "cancelled") r.result = "failed";
    if (const auto s = board.find("exit_status"); s != board.end() && s->is_number_integer()) {
      r.exitStatus = s->get<int>();
    }
    if (r.result != "done") r.reason = Text(board, "message");
    r.step = Text(board, "step");
    if (const auto b = board.find("bytes_done"); b != board.end() && b->is_number_unsigned()) {
      r.bytesDone = b->get<uint64_t>();
    }
    // The report keeps a board's fields in their order, as [name, value]
    // pairs; an object (name: value) is taken too.
    const auto textOf = [](const json& v) {
      // Non-string values keep their JSON text, so 42 becomes "42" and true becomes "true".
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    if (const auto f = board.find("fields"); f != board.end() && f->is_array()) {
      for (const auto& pair : *f) {
        // Entries that are not a two-element array with a string name are skipped silently.
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string()) {
          r.fields.push_back({pair[0].get<std::string>(), textOf(pair[1])});
        }
      }
    } else if (f != board.end() && f->is_object()) {
      for (const auto& [name, value] : f->items()) r.fields.push_back({name, textOf(value)});
    }
    out->push_back(std::move(r));
  }
  return true;
}

#else

bool RecordsFromReport(const std::string&, const std::string&, std::vector<ResultRecord>*,
                       std::string* error) {
  *error = "reading a JSON report is not available in this build";
  return false;
}

#endif

}  // namespace qel::results
