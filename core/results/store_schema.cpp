/*
 * Holds the single column list that both stores build their SQL from, and the two conversions
 * between a record and that list. RecordValues flattens a record into texts in column order, and
 * SetRecordValue sets one member from its column index. Index i must name the same column in
 * Columns, RecordValues and SetRecordValue, so a new column goes into all three, with since set to
 * the new schema version. Conditions turns a query into a WHERE clause, using the parameter syntax
 * the calling store passes in.
 */
#include "core/results/store_schema.h"

#include <cstdio>
#include <cstdlib>

namespace qel::results::schema {

const std::vector<Column>& Columns() {
  // This is a function-local static, built once on first use with thread-safe initialisation. The
  // since values drive migration: a column whose since is above a store's found version is added
  // by ALTER TABLE.
  static const std::vector<Column> columns = {
      {"started", Column::Text, 1},        {"ended", Column::Text, 1},
      {"station", Column::Text, 1},        {"program_version", Column::Text, 1},
      {"device", Column::Text, 1},         {"operation", Column::Text, 1},
      {"file", Column::Text, 1},           {"file_size", Column::Integer, 1},
      {"file_sha256", Column::Text, 1},    {"result", Column::Text, 1},
      {"exit_status", Column::Integer, 1}, {"failure_kind", Column::Text, 1},
      {"reason", Column::Text, 1},         {"step", Column::Text, 1},
      {"bytes_done", Column::Integer, 1},  {"seconds", Column::Real, 1},
      {"parent_id", Column::Text, 2},      {"device_path", Column::Text, 2},
      {"usb_serial", Column::Text, 2},     {"usb_vendor", Column::Text, 2},
      {"usb_product", Column::Text, 2},    {"by_id", Column::Text, 2},
  };
  return columns;
}

std::vector<std::string> RecordValues(const ResultRecord& r) {
  char seconds[32];
  // Three decimals: 2.5 seconds is stored as "2.500", so the duration keeps millisecond precision.
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return {r.started,
          r.ended,
          r.station,
          r.programVersion,
          r.device,
          r.operation,
          r.file,
          std::to_string(r.fileSize),
          r.fileSha256,
          r.result,
          std::to_string(r.exitStatus),
          r.failureKind,
          r.reason,
          r.step,
          std::to_string(r.bytesDone),
          seconds,
          r.parentId,
          r.devicePath,
          r.identity.usbSerial,
          r.identity.vendorId,
          r.identity.productId,
          r.identity.byIdName};
}

// Text values are moved in, and numbers are parsed with strto*, which yields 0 for empty text such
// as a column that was NULL. An index past 21 changes nothing.
void SetRecordValue(ResultRecord* r, size_t index, std::string value) {
  switch (index) {
    case 0:
      r->started = std::move(value);
      break;
    case 1:
      r->ended = std::move(value);
      break;
    case 2:
      r->station = std::move(value);
      break;
    case 3:
      r->programVersion = std::move(value);
      break;
    case 4:
      r->device = std::move(value);
      break;
    case 5:
      r->operation = std::move(value);
      break;
    case 6:
      r->file = std::move(value);
      break;
    case 7:
      r->fileSize = std::strtoll(value.c_str(), nullptr, 10);
      break;
    case 8:
      r->fileSha256 = std::move(value);
      break;
    case 9:
      r->result = std::move(value);
      break;
    case 10:
      r->exitStatus = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
      break;
    case 11:
      r->failureKind = std::move(value);
      break;
    case 12:
      r->reason = std::move(value);
      break;
    case 13:
      r->step = std::move(value);
      break;
    case 14:
      r->bytesDone = std::strtoull(value.c_str(), nullptr, 10);
      break;
    case 15:
      r->seconds = std::strtod(value.c_str(), nullptr);
      break;
    case 16:
      r->parentId = std::move(value);
      break;
    case 17:
      r->devicePath = std::move(value);
      break;
    case 18:
      r->identity.usbSerial = std::move(value);
      break;
    case 19:
      r->identity.vendorId = std::move(value);
      break;
    case 20:
      r->identity.productId = std::move(value);
      break;
    case 21:
      r->identity.byIdName = std::move(value);
      break;
    default:
      break;
  }
}

std::string Conditions(const ResultsQuery& q, std::string (*placeholder)(int), int first,
                       std::vector<std::string>* params) {
  std::string where;
  // The lambda captures first by reference, so each condition takes the next number. With first 1,
  // a device filter plus failedOnly gives " WHERE device = ?1 AND result <> ?2" with params
  // {device, "done"}.
  auto add = [&](const char* column, const char* op, const std::string& value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += std::string(column) + " " + op + " " + placeholder(first++);
    params->push_back(value);
  };
  if (!q.since.empty()) add("started", ">=", q.since);
  if (!q.until.empty()) add("started", "<", q.until);
  if (!q.device.empty()) add("device", "=", q.device);
  if (!q.station.empty()) add("station", "=", q.station);
  if (!q.fileSha256.empty()) add("file_sha256", "=", q.fileSha256);
  // Every result other than "done" counts, which takes in cancelled records. "done" is passed as a
  // parameter like any other value.
  if (q.failedOnly) {
    where += where.empty() ? " WHERE " : " AND ";
    where += "result <> " + placeholder(first++);
    params->push_back("done");
  }
  return where;
}

}  // namespace qel::results::schema
