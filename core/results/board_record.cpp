/*
 * Builds a board operation's result record from what was known at its start and the engine's
 * outcome at its end. EndRecord fills the common part: a new id, UTC start and end, the duration,
 * the device, the result name and the exit status. RecordOf builds on EndRecord and adds the
 * operation name, the file for erase and load operations, and the failure details. SetRecordFile
 * hashes an image held in memory at once. Without an image, the hash is left for HashRecordFile,
 * which reads the file from disk later.
 */
#include "core/results/board_record.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/app/sha256.h"

namespace qel::results {
namespace {

// A download file is at most a few MiB; anything larger is not hashed.
constexpr std::streamsize kMaxHashedFile = 64 << 20;

// Failed falls out of the switch, so it and any unlisted value give "failed".
const char* ResultName(ServiceResult result) {
  switch (result) {
    case ServiceResult::Done:
      return "done";
    case ServiceResult::Cancelled:
      return "cancelled";
    case ServiceResult::Failed:
      break;
  }
  return "failed";
}

}  // namespace

// Done gives 0, Cancelled gives 3, and Failed or any other value gives 1.
int StatusOf(ServiceResult result) {
  return result == ServiceResult::Done ? 0 : result == ServiceResult::Cancelled ? 3 : 1;
}

// None and any unlisted kind give an empty name.
const char* FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None:
      return "";
    case FailureKind::BoardAnswer:
      return "board-answer";
    case FailureKind::NoAnswer:
      return "no-answer";
    case FailureKind::LineLost:
      return "line-lost";
    case FailureKind::File:
      return "file";
    case FailureKind::Cancelled:
      return "cancelled";
  }
  return "";
}

void SetRecordFile(ResultRecord* record, const std::string& file,
                   const std::shared_ptr<const std::vector<uint8_t>>& image) {
  record->file = file;
  // Without an image, fileSize and fileSha256 stay empty, which is what later lets HashRecordFile
  // read the file.
  if (image != nullptr) {
    record->fileSize = static_cast<int64_t>(image->size());
    record->fileSha256 = Sha256::Hex(image->data(), image->size());
  }
  // Else the recorder's writer reads and hashes the file (HashRecordFile),
  // so that no board thread and no window waits on the disk for it.
}

bool HashRecordFile(ResultRecord* record) {
  // Nothing is done when the record names no file or already has a hash (set from an image). Only
  // the four operation names below are hashed.
  if (record->file.empty() || !record->fileSha256.empty()) return false;
  if (record->operation != "erase" && record->operation != "load" &&
      record->operation != "erase-load" && record->operation != "script") {
    return false;
  }
  // Only a regular file: a FIFO or a device would be read for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(record->file, ec)) return false;
  std::ifstream in(record->file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  // A negative tellg means the size could not be read. A file over kMaxHashedFile (64 MiB) is
  // skipped, and either case leaves the record with no size or hash.
  if (size < 0 || size > kMaxHashedFile) return false;
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // A short read returns before anything is set, so the record keeps no partial size.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  record->fileSize = size;
  record->fileSha256 = Sha256::Hex(bytes.data(), bytes.size());
  return true;
}

ResultRecord EndRecord(const RecordStart& start, ServiceResult result, int exitStatus) {
  const auto ended = std::chrono::system_clock::now();
  ResultRecord r;
  r.id = NewRecordId();
  r.parentId = start.parentId;
  r.started = UtcText(start.started);
  r.ended = UtcText(ended);
  // Duration in seconds with fractions: 1500 ms between start and end gives 1.5.
  r.seconds = std::chrono::duration<double>(ended - start.started).count();
  r.device = start.device;
  // devicePath stays empty when it is the same as the device as the user gave it.
  if (start.devicePath != start.device) r.devicePath = start.devicePath;
  r.operation = start.operation;
  r.result = ResultName(result);
  r.exitStatus = exitStatus;
  // For any result other than Done, RecordOf overwrites this with the name of the outcome's kind.
  if (result == ServiceResult::Cancelled) r.failureKind = "cancelled";
  return r;
}

ResultRecord RecordOf(const RecordStart& start, const BoardRequest& request,
                      const BoardOutcome& outcome, int exitStatus) {
  ResultRecord r = EndRecord(start, outcome.result, exitStatus);
  // The operation name from the start wins; only an empty one is taken from the request.
  if (r.operation.empty()) r.operation = BoardOperationName(request.operation);
  // An erase carries the file only when eraseLength is 0, so eraseLength 4096 records no file.
  // Load and erase-load always carry it, and every other operation never does.
  const bool withFile = request.operation == BoardOperation::Erase
                            ? request.eraseLength == 0
                            : request.operation == BoardOperation::Load ||
                                  request.operation == BoardOperation::EraseLoad;
  if (withFile) SetRecordFile(&r, request.file, request.image);
  if (outcome.result != ServiceResult::Done) {
    r.failureKind = FailureKindName(outcome.kind);
    r.reason = outcome.reason;
  }
  r.step = outcome.waitingFor;
  r.bytesDone = outcome.bytesDone;
  return r;
}

}  // namespace qel::results
