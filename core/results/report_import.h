#pragma once
// A production run's JSON report (qelterm-cli --report) as records, for a
// report written where no store was at hand. Each board's record id comes
// from the report's own bytes and the board's place in it, so importing the
// same report again adds nothing.

#include <string>
#include <vector>

#include "core/results/result_record.h"

namespace qel::results {

// False in a build without the JSON library.
bool ReportImportAvailable();

// The records of the report `text` (from the file `name`); false with
// *error naming what is wrong with it. `station` is used when the report
// names none.
bool RecordsFromReport(const std::string& text, const std::string& station,
                       std::vector<ResultRecord>* out, std::string* error);

}  // namespace qel::results
