/*
 * Turns one ended board of a production run into a results-store record. It copies the board's
 * times, device, outcome, counters, USB identity and recorded fields, and takes the operation name
 * and file from the run's header.
 */
#include "core/line/line_record.h"

namespace qel::line {

results::ResultRecord RecordOf(const BoardState& board, const ReportHeader& header) {
  results::ResultRecord r;
  r.id = results::NewRecordId();
  r.started = results::UtcText(board.started);
  r.ended = results::UtcText(board.ended);
  r.device = board.device;
  if (!header.script.empty()) {
    // Each board ran the script instead of an operation.
    r.operation = "script";
    r.file = header.script;
  } else {
    r.operation = BoardOperationName(header.operation);
  }
  // Size and hash are recorded only when the operation sent a file. A script run keeps just the
  // script's path in file.
  if (!header.file.empty() && header.script.empty()) {
    r.file = header.file;
    r.fileSize = static_cast<int64_t>(header.size);
    r.fileSha256 = header.sha256;
  }
  r.result = OutcomeName(board.outcome);
  // An exit status the board set itself wins. Otherwise Done gives 0, Cancelled gives 3, and any
  // other outcome gives 1, as the JSON report's exit_status does.
  r.exitStatus = board.exitStatus >= 0                 ? board.exitStatus
                 : board.outcome == Outcome::Done      ? 0
                 : board.outcome == Outcome::Cancelled ? 3
                                                       : 1;
  if (board.outcome != Outcome::Done) {
    r.failureKind = board.failureKind;
    r.reason = board.message;
  }
  r.step = board.step;
  r.bytesDone = board.bytesDone;
  r.seconds = board.seconds;
  r.identity.usbSerial = board.identity.serialNumber;
  r.identity.vendorId = board.identity.vendorId;
  r.identity.productId = board.identity.productId;
  r.identity.byIdName = board.identity.byId;
  for (const auto& [name, value] : board.fields) r.fields.push_back({name, value});
  return r;
}

}  // namespace qel::line
