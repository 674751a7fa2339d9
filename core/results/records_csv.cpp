/*
 * Turns result records into CSV text. A fixed table pairs each column name with a function that
 * renders that column of a record. RecordColumns exposes the table, and RecordsCsv writes the
 * table's columns followed by one column per script field name found across the records. Every
 * data cell goes through CsvCell, so only texts that need it are quoted.
 */
#include "core/results/records_csv.h"

#include <cstdio>
#include <map>

namespace qel::results {
namespace {

// A cell is quoted only when it holds a comma, quote, CR or LF; inside the quotes each quote is
// doubled, so a"b becomes "a""b".
std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Seconds(const ResultRecord& r) {
  char text[32];
  // Three decimals: 1.5 seconds gives 1.500.
  std::snprintf(text, sizeof text, "%.3f", r.seconds);
  return text;
}

const RecordColumn kColumns[] = {
    {"id", [](const ResultRecord& r) { return r.id; }},
    {"started", [](const ResultRecord& r) { return r.started; }},
    {"ended", [](const ResultRecord& r) { return r.ended; }},
    {"station", [](const ResultRecord& r) { return r.station; }},
    {"program_version", [](const ResultRecord& r) { return r.programVersion; }},
    {"device", [](const ResultRecord& r) { return r.device; }},
    {"device_path", [](const ResultRecord& r) { return r.devicePath; }},
    {"operation", [](const ResultRecord& r) { return r.operation; }},
    {"file", [](const ResultRecord& r) { return r.file; }},
    {"file_size",
     [](const ResultRecord& r) {
       // The -1 that marks no file becomes an empty cell instead of -1.
       return r.fileSize < 0 ? std::string() : std::to_string(r.fileSize);
     }},
    {"file_sha256", [](const ResultRecord& r) { return r.fileSha256; }},
    {"result", [](const ResultRecord& r) { return r.result; }},
    {"exit_status", [](const ResultRecord& r) { return std::to_string(r.exitStatus); }},
    {"failure_kind", [](const ResultRecord& r) { return r.failureKind; }},
    {"reason", [](const ResultRecord& r) { return r.reason; }},
    {"step", [](const ResultRecord& r) { return r.step; }},
    {"bytes_done", [](const ResultRecord& r) { return std::to_string(r.bytesDone); }},
    {"seconds", Seconds},
    {"parent_id", [](const ResultRecord& r) { return r.parentId; }},
    {"usb_serial", [](const ResultRecord& r) { return r.identity.usbSerial; }},
    {"usb_vendor", [](const ResultRecord& r) { return r.identity.vendorId; }},
    {"usb_product", [](const ResultRecord& r) { return r.identity.productId; }},
    {"by_id", [](const ResultRecord& r) { return r.identity.byIdName; }},
};

}  // namespace

std::span<const RecordColumn> RecordColumns() {
  return kColumns;
}

std::string RecordsCsv(const std::vector<ResultRecord>& records) {
  std::vector<std::string> names;
  std::map<std::string, size_t> known;
  for (const ResultRecord& r : records) {
    for (const RecordField& f : r.fields) {
      // emplace fails for a name already seen, so each name gets one column, numbered in
      // first-seen order: fields serial, then lot and serial, give serial=0 and lot=1.
      if (known.emplace(f.name, names.size()).second) names.push_back(f.name);
    }
  }
  std::string out;
  for (const RecordColumn& c : kColumns) out += std::string(out.empty() ? "" : ",") + c.name;
  for (const std::string& name : names) out += "," + CsvCell("field." + name);
  out += "\n";
  for (const ResultRecord& r : records) {
    std::string line;
    for (const RecordColumn& c : kColumns) line += (line.empty() ? "" : ",") + CsvCell(c.value(r));
    // Cells start empty, so a record lacking a field leaves that cell empty; if a record repeats a
    // name, its last value wins.
    std::vector<std::string> values(names.size());
    for (const RecordField& f : r.fields) values[known[f.name]] = f.value;
    for (const std::string& v : values) line += "," + CsvCell(v);
    out += line + "\n";
  }
  return out;
}

}  // namespace qel::results
