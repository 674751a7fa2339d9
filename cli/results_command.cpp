/*
 * Implements the results command, which takes one of three paths. Sync sends spooled records to a
 * PostgreSQL store, Import reads a report file into the store, and Show queries the store and
 * prints the matching records as a table, as CSV, or as JSON when the build has the JSON library.
 * Each path reads the recorder settings from the profile and --results, then makes and opens a
 * store. Every failure is printed on stderr through Fail, whose return value becomes the exit
 * status. Normal output goes through StdoutCheck::Write.
 */
#include "cli/results_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/line_display.h"
#include "cli/stdout_check.h"
#include "core/app/file_kind.h"
#include "core/app/profile.h"
#include "core/results/recorder.h"
#include "core/results/records_csv.h"
#include "core/results/report_import.h"
#include "core/results/store_location.h"

#ifdef QEL_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace qel::cli {
namespace {

using results::ResultRecord;

// A report larger than this is not read (100,000 boards take about 25 MiB).
constexpr std::streamsize kMaxReportBytes = 64ll << 20;

// Returns the status so a caller can end with "return Fail(...)"; a plain failure is the default,
// and usage errors pass kExitUsage.
int Fail(const std::string& text, int status = kExitFailed) {
  std::fprintf(stderr, "qelterm-cli: %s\n", text.c_str());
  return status;
}

// A text for the table: bytes that are not printable ASCII as \xNN (control
// bytes as the run's own lines show them), cut to `width` with '~' as its
// last character when longer.
std::string Cell(const std::string& text, size_t width) {
  std::string out;
  // A byte at or above 0x80 left by Printable takes four columns, and those columns count against
  // the width.
  for (const char c : LineDisplay::Printable(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      char item[8];
      std::snprintf(item, sizeof item, "\\x%02x", byte);
      out += item;
    }
  }
  // For example, width 10 and "ABCDEFGHIJKL" (12 characters) give "ABCDEFGHI~"; a shorter text is
  // padded with spaces to exactly the width.
  if (out.size() > width) out = out.substr(0, width - 1) + "~";
  out.resize(width, ' ');
  return out;
}

// "2026-12-13T10:27:40.123Z" as "2026-12-13 10:27:40".
std::string TableTime(const std::string& time) {
  // A time shorter than 19 characters is kept as it is, and its 'T' is replaced only when it has
  // more than ten characters.
  std::string t = time.substr(0, 19);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

std::string Table(const std::vector<ResultRecord>& records) {
  // 19 + 10 + 16 + 10 + 9 + 7 and the spaces between: 76 columns.
  std::string out =
      "STARTED (UTC)       STATION    DEVICE           OPERATION  RESULT    SECONDS\n";
  // Only the exact results "done", "failed" and "cancelled" are counted here; any other result
  // shows only in the total of records.
  int done = 0, failed = 0, cancelled = 0;
  for (const ResultRecord& r : records) {
    char seconds[16];
    // For example, 12.34 becomes "   12.3", which fills the seven-character SECONDS column.
    std::snprintf(seconds, sizeof seconds, "%7.1f", r.seconds);
    out += Cell(TableTime(r.started), 19) + " " + Cell(r.station, 10) + " " + Cell(r.device, 16) +
           " " + Cell(r.operation, 10) + " " + Cell(r.result, 9) + " " + seconds + "\n";
    done += r.result == "done" ? 1 : 0;
    failed += r.result == "failed" ? 1 : 0;
    cancelled += r.result == "cancelled" ? 1 : 0;
  }
  out += std::to_string(records.size()) + " records: " + std::to_string(done) + " done, " +
         std::to_string(failed) + " failed, " + std::to_string(cancelled) + " cancelled\n";
  return out;
}

#ifdef QEL_HAVE_JSON
// Accepts only shortest-form UTF-8. Valid lead bytes are C2–DF, E0–EF and F0–F4. C0, C1, F5 and
// above, and a stray continuation byte are all rejected. For example, "\xe0\x80\x80" decodes to 0,
// which is below 0x800, so it gives false.
bool IsUtf8(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2, cp = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3, cp = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4, cp = c & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text gives false.
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3fu);
    }
    // Rejects overlong three- and four-byte forms, code points above 0x10FFFF, and the surrogates
    // D800–DFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A text as JSON: a string when it is UTF-8, else {"hex": "..."} with its
// bytes, so that nothing is replaced on the way.
nlohmann::ordered_json JsonText(const std::string& text) {
  if (IsUtf8(text)) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase hex digits, high nibble first; for example, 0x1f gives "1f".
  for (unsigned char c : text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return {{"hex", hex}};
}

std::string Json(const std::vector<ResultRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ResultRecord& r : records) {
    nlohmann::ordered_json o;
    // ordered_json keeps insertion order, so the keys appear in RecordColumns' order, followed by
    // "fields".
    for (const results::RecordColumn& c : results::RecordColumns()) {
      const std::string name = c.name;
      if (name == "file_size") {
        // A negative file size becomes JSON null.
        o[name] = r.fileSize < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(r.fileSize);
      } else if (name == "exit_status") {
        o[name] = r.exitStatus;
      } else if (name == "bytes_done") {
        o[name] = r.bytesDone;
      } else if (name == "seconds") {
        // Seconds are cut toward zero to whole milliseconds; for example, 1.23456 becomes 1.234.
        o[name] = static_cast<double>(static_cast<long long>(r.seconds * 1000)) / 1000;
      } else {
        o[name] = JsonText(c.value(r));
      }
    }
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const results::RecordField& f : r.fields) {
      // A field name that is not UTF-8 becomes "?". A later field with the same key replaces the
      // earlier one.
      fields[IsUtf8(f.name) ? f.name : "?"] = JsonText(f.value);
    }
    o["fields"] = std::move(fields);
    list.push_back(std::move(o));
  }
  return list.dump(2) + "\n";
}
#endif

}  // namespace

int ResultsCommand::Run() {
  // Sync takes precedence over import, and import over show.
  if (cl_.sync) return Sync();
  if (cl_.importReport) return Import();
  return Show();
}

int ResultsCommand::Show() {
  const std::string format = cl_.format.value_or("table");
#ifndef QEL_HAVE_JSON
  // Without the JSON library, asking for json is a usage error. Any other format that is not csv
  // or json prints the table.
  if (format == "json") return Fail("--format json is not available in this build", kExitUsage);
#endif
  const results::RecorderSettings settings =
      results::ReadRecorderSettings(profile_, cl_.results, false, std::nullopt);
  const std::string where = results::MaskedLocation(settings.location);
  std::string error;
  auto store = results::MakeStore(settings.location, &error);
  if (store == nullptr) return Fail(error);
  std::vector<ResultRecord> records;
  bool empty = false;
  // For a file store, a missing file means no records. A message is printed, Open and Query are
  // skipped, and the command prints an empty result and exits with kExitOk.
  if (!results::IsPostgresUri(settings.location)) {
    // Reading makes no store: a missing one holds nothing.
    std::error_code missing;
    if (!std::filesystem::exists(settings.location, missing)) {
      std::fprintf(stderr, "qelterm-cli: there is no results store at '%s' yet\n", where.c_str());
      empty = true;
    }
  }
  if (!empty && store->Open(&error) != results::OpenResult::Ok) {
    // A path that names no file a store can be (a folder, a FIFO, a device)
    // is bad input.
    std::error_code ignored;
    // An existing path that is not a regular file makes the open failure a usage error rather than
    // a plain failure.
    const bool notAFile = !results::IsPostgresUri(settings.location) &&
                          !std::filesystem::is_regular_file(settings.location, ignored);
    return Fail(error, notAFile ? kExitUsage : kExitFailed);
  }
  results::ResultsQuery query;
  // A filter that is not given is passed as an empty string, and the limit as 0.
  query.since = cl_.since.value_or("");
  query.until = cl_.until.value_or("");
  query.device = cl_.device.value_or("");
  query.station = cl_.station.value_or("");
  query.fileSha256 = cl_.fileSha256.value_or("");
  query.failedOnly = cl_.failed;
  query.limit = cl_.limit.value_or(0);
  if (!empty && !store->Query(query, &records, &error)) return Fail(error);
  std::string text;
  if (format == "csv") {
    text = results::RecordsCsv(records);
#ifdef QEL_HAVE_JSON
  } else if (format == "json") {
    text = Json(records);
#endif
  } else {
    text = Table(records);
  }
  StdoutCheck::Write(text);
  return kExitOk;
}

int ResultsCommand::Import() {
  const std::string& path = *cl_.importReport;
  if (!results::ReportImportAvailable()) {
    return Fail("--import is not available in this build (no JSON library)");
  }
  // Only a regular file is read: a FIFO would hold the read, a device
  // never end it.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    return Fail("cannot read the report '" + PrintableName(path) + "': " + std::strerror(errno),
                kExitUsage);
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail("the report '" + PrintableName(path) + "' is " + NotRegularText(st.st_mode),
                kExitUsage);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail("cannot read the report '" + PrintableName(path) + "': " + std::strerror(errno),
                kExitUsage);
  }
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  // A failed tellg gives -1, which is refused here along with anything over kMaxReportBytes.
  if (size < 0 || size > kMaxReportBytes) {
    return Fail("the report '" + path + "' is larger than 64 MiB", kExitUsage);
  }
  in.seekg(0);
  // The buffer is sized exactly to the file, and a short read fails.
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) return Fail("cannot read the report '" + path + "'");
  const results::RecorderSettings settings =
      results::ReadRecorderSettings(profile_, cl_.results, false, cl_.station);
  std::vector<ResultRecord> records;
  std::string error;
  // Each record takes the station from the settings, where --station is passed to
  // ReadRecorderSettings.
  if (!results::RecordsFromReport(text, settings.station, &records, &error)) {
    return Fail("the report '" + path + "': " + error, kExitUsage);
  }
  auto store = results::MakeStore(settings.location, &error);
  if (store == nullptr || store->Open(&error) != results::OpenResult::Ok) return Fail(error);
  int added = 0;
  if (!store->Append(records, &added, &error)) return Fail(error);
  const std::string where = results::MaskedLocation(settings.location);
  if (!cl_.quiet) {
    std::string line = "imported " + std::to_string(added) + " of " +
                       std::to_string(records.size()) + " boards of '" + path + "' into '" + where +
                       "'";
    // For example, 10 boards with 7 added print "imported 7 of 10 boards ... (3 were imported
    // before)".
    if (added < static_cast<int>(records.size())) {
      line += " (" + std::to_string(records.size() - static_cast<size_t>(added)) +
              " were imported before)";
    }
    StdoutCheck::Write(line + "\n");
  }
  return kExitOk;
}

int ResultsCommand::Sync() {
  const results::RecorderSettings settings =
      results::ReadRecorderSettings(profile_, cl_.results, false, std::nullopt);
  const std::string where = results::MaskedLocation(settings.location);
  // Only a PostgreSQL URI has a spool to send, so a local file store is a usage error.
  if (!results::IsPostgresUri(settings.location)) {
    return Fail("--sync sends records that wait for a server, and the store '" + where +
                    "' is a local file (give --results postgresql://...)",
                kExitUsage);
  }
  std::string error;
  auto store = results::MakeStore(settings.location, &error);
  if (store == nullptr || store->Open(&error) != results::OpenResult::Ok) return Fail(error);
  int sent = 0, waiting = 0;
  if (!results::SendSpool(settings.location, *store, &sent, &waiting, &error)) return Fail(error);
  if (!cl_.quiet) {
    // The count printed is waiting, and sent is shown as the new ones; for example, waiting 5 and
    // sent 3 print "sent 5 records ... (3 new)".
    StdoutCheck::Write(waiting == 0
                           ? "no records wait in the spool for '" + where + "'\n"
                           : "sent " + std::to_string(waiting) + " records from the spool to '" +
                                 where + "' (" + std::to_string(sent) + " new)\n");
  }
  return kExitOk;
}

}  // namespace qel::cli
