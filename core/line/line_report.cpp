#include "core/line/line_report.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/app/atomic_file.h"
#include "core/results/result_record.h"

#ifdef QEL_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace qel::line {
namespace {

#ifdef QEL_HAVE_JSON
// The report's "exit_status": how the board's run would have ended as a run
// on that one board (kept for the readers of the report's format).
int ReportedStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done:
      return 0;
    case Outcome::Cancelled:
      return 3;
    case Outcome::Failed:
    case Outcome::Running:
      break;
  }
  return 1;
}
#endif

}  // namespace

bool LineReport::Available() {
#ifdef QEL_HAVE_JSON
  return true;
#else
  return false;
#endif
}

std::string LineReport::UtcTime(std::chrono::system_clock::time_point time) {
  return results::UtcText(time);
}

std::string LineReport::Json(const ReportHeader& header, const std::vector<BoardState>& boards) {
#ifdef QEL_HAVE_JSON
  using nlohmann::json;
  json report;
  report["version"] = QELTERM_VERSION;
  report["station"] = header.station;
  if (header.script.empty()) {
    report["operation"] = BoardOperationName(header.operation);
  } else {
    report["operation"] = "script";
    report["script"] = header.script;
  }
  if (header.file.empty()) {
    report["file"] = nullptr;
  } else {
    report["file"] = {{"path", header.file}, {"size", header.size}, {"sha256", header.sha256}};
  }
  report["started"] = UtcTime(header.started);
  const ReportTotals totals = Totals(boards);
  report["totals"] = {
      {"done", totals.done}, {"failed", totals.failed}, {"cancelled", totals.cancelled}};
  json list = json::array();
  for (const BoardState& board : boards) {
    // Seconds to the millisecond: enough, and stable to read.
    const double seconds = static_cast<double>(static_cast<long long>(board.seconds * 1000)) / 1000;
    json entry = {
        {"device", board.device},
        {"result", OutcomeName(board.outcome)},
        {"exit_status", board.exitStatus >= 0 ? board.exitStatus : ReportedStatus(board.outcome)},
        {"seconds", seconds},
        {"message", board.message},
        {"step", board.step},
        {"bytes_done", board.bytesDone}};
    // Fields in the order recorded: an array of [name, value] pairs keeps it.
    json fields = json::array();
    for (const auto& [name, value] : board.fields) fields.push_back({name, value});
    entry["fields"] = std::move(fields);
    if (board.identity.Known()) {
      entry["identity"] = {{"usb_serial", board.identity.serialNumber},
                           {"vendor_id", board.identity.vendorId},
                           {"product_id", board.identity.productId},
                           {"by_id", board.identity.byId}};
    }
    list.push_back(std::move(entry));
  }
  report["boards"] = std::move(list);
  // Texts from a device or a file name may hold bytes that are not UTF-8;
  // they are replaced rather than failing the whole report.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
#else
  (void)header;
  (void)boards;
  return {};
#endif
}

ReportTotals LineReport::Totals(const std::vector<BoardState>& boards) {
  ReportTotals totals;
  for (const BoardState& board : boards) {
    totals.done += board.outcome == Outcome::Done ? 1 : 0;
    totals.failed += board.outcome == Outcome::Failed ? 1 : 0;
    totals.cancelled += board.outcome == Outcome::Cancelled ? 1 : 0;
  }
  return totals;
}

bool LineReport::Write(const std::string& path, const ReportHeader& header,
                       const std::vector<BoardState>& boards, std::string* error) {
  if (!Available()) {
    *error = "the JSON report is not available in this build";
    return false;
  }
  // The folder was there when the run began; one that went away since is
  // not made again behind the user's back.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    *error = "cannot write the report '" + path + "': the folder '" + folder.string() +
             "' does not exist";
    return false;
  }
  return ReplaceFileAtomically(path, Json(header, boards), error);
}

}  // namespace qel::line
