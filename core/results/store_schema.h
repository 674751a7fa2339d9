#pragma once
// What both stores share: the record's columns in their stored order, the
// columns each schema version added, and the query's conditions. The SQL
// text is built only from these fixed names; every value is a parameter.

#include <string>
#include <vector>

#include "core/results/results_store.h"

namespace qel::results::schema {

// The columns of qel_records after `id`, in the order RecordValues gives them.
// Numbers are the columns "file_size", "exit_status", "bytes_done" (whole)
// and "seconds" (real); the rest are texts.
struct Column {
  const char* name;
  enum Kind { Text, Integer, Real } kind;
  int since;  // the schema version that added it
};
const std::vector<Column>& Columns();

// A record's values for Columns(), as text (numbers in decimal).
std::vector<std::string> RecordValues(const ResultRecord& record);
// Sets the record's member for column `index` from its text.
void SetRecordValue(ResultRecord* record, size_t index, std::string value);

// "WHERE ... " with `placeholder(n)` for the n-th parameter (from
// `first`), and the parameters in order; "" and none when nothing filters.
std::string Conditions(const ResultsQuery& query, std::string (*placeholder)(int), int first,
                       std::vector<std::string>* params);

}  // namespace qel::results::schema
