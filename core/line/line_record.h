#pragma once
// A production run's board as a record of the results store.

#include "core/line/board_state.h"
#include "core/line/line_report.h"
#include "core/results/result_record.h"

namespace qel::line {

// The record of an ended board of a run whose header (operation, file) is
// `header`.
results::ResultRecord RecordOf(const BoardState& board, const ReportHeader& header);

}  // namespace qel::line
