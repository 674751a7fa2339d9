#pragma once
// Records as CSV, as `qelterm-cli results --format csv` and the station
// window's Export CSV write them.

#include <string>
#include <vector>

#include "core/results/result_record.h"

namespace qel::results {

// CSV with a header: the record's columns, then one column per field name
// ("field.serial") in the order the names first appear. Texts are the
// stored bytes, quoted where they hold a comma, a quote or a line end.
std::string RecordsCsv(const std::vector<ResultRecord>& records);

}  // namespace qel::results
