#pragma once
// Records as text columns and as CSV, as `qelterm-cli results --format csv` and the station
// window's Export CSV write them.

#include <span>
#include <string>
#include <vector>

#include "core/results/result_record.h"

namespace qel::results {

// A record's columns as text, in the order the CSV and JSON forms give
// them ("id", "started", ..., "by_id"); the fields come after them.
struct RecordColumn {
  const char* name;
  std::string (*value)(const ResultRecord&);
};
std::span<const RecordColumn> RecordColumns();

// CSV with a header: the record's columns, then one column per field name
// ("field.serial") in the order the names first appear. Texts are the
// stored bytes, quoted where they hold a comma, a quote or a line end.
std::string RecordsCsv(const std::vector<ResultRecord>& records);

}  // namespace qel::results
