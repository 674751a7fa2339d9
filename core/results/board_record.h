#pragma once
// The one place where a board operation's outcome becomes a record: every
// face (one board, a production run, a script's calls, the terminal's keys,
// the window's flash commands, the upload) fills a RecordStart when it
// begins and hands it with the engine's outcome to RecordOf when it ends.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/flash/board_request.h"
#include "core/results/result_record.h"

namespace qel::results {

// What is known when the operation starts.
struct RecordStart {
  std::string operation;   // erase, load, erase-load, reset, restart, upload, script
  std::string device;      // as the user gave it
  std::string devicePath;  // the path it resolved to, when that differs
  std::string parentId;    // the script run it was called from
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

// The file of the record: its name, and the size and SHA-256 of `image`
// when given (else the recorder's writer reads them from the file).
void SetRecordFile(ResultRecord* record, const std::string& file,
                   const std::shared_ptr<const std::vector<uint8_t>>& image = nullptr);

// The size and SHA-256 of a flash operation's or a script's file that the
// record names without them, read now when it is a regular file; false
// when nothing was read.
bool HashRecordFile(ResultRecord* record);

// A record ended now: "done", "failed" or "cancelled" with its exit status.
ResultRecord EndRecord(const RecordStart& start, ServiceResult result, int exitStatus);

// The command-line name of a failure kind ("no-answer"); empty for None.
const char* FailureKindName(FailureKind kind);

// A board operation's record from the engine's outcome.
ResultRecord RecordOf(const RecordStart& start, const BoardRequest& request,
                      const BoardOutcome& outcome, int exitStatus);

// The exit status a face reports for a result when it has none of its own
// (0 done, 1 failed, 3 cancelled).
int StatusOf(ServiceResult result);

}  // namespace qel::results
