#pragma once
// One board operation on record: what was done to which board, with which
// file, how it ended and why, on which station. Every text is kept as the
// bytes it was given (a device name or a script's field may hold quotes,
// NUL or bytes that are not UTF-8); the stores give them back exactly.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::results {

// A name and value a script added to its board's record, in the order added.
struct RecordField {
  std::string name;
  std::string value;
  bool operator==(const RecordField&) const = default;
};

// What the system knows of a USB serial device; empty elsewhere.
struct DeviceIdentity {
  std::string usbSerial;
  std::string vendorId;   // four hex digits
  std::string productId;  // four hex digits
  std::string byIdName;   // the /dev/serial/by-id name
  bool operator==(const DeviceIdentity&) const = default;
};

struct ResultRecord {
  std::string id;        // unique: a second send of the same record adds nothing
  std::string parentId;  // the script run an operation was called from, or empty
  std::string started;   // UTC, ISO 8601 with milliseconds ("2026-12-13T10:27:40.123Z")
  std::string ended;
  std::string station;
  std::string programVersion;
  std::string device;      // as the user gave it
  std::string devicePath;  // the path it resolved to, when that differs
  std::string operation;   // erase, load, erase-load, reset, restart, upload, script
  std::string file;        // the download file, the script, or empty
  int64_t fileSize = -1;   // -1: no file
  std::string fileSha256;
  std::string result;  // done, failed, cancelled
  int exitStatus = 0;
  std::string
      failureKind;  // empty when it succeeded: board-answer, no-answer, line-lost, file, cancelled
  std::string reason;
  std::string step;  // what the operation waited for when it ended
  uint64_t bytesDone = 0;
  double seconds = 0;
  DeviceIdentity identity;
  std::vector<RecordField> fields;

  bool operator==(const ResultRecord&) const = default;
};

// A new unique record id: 32 lower-case hex digits from the system's random
// source.
std::string NewRecordId();
// A record id that is always the same for the same text (an imported
// report's board): 32 hex digits of its SHA-256.
std::string StableRecordId(const std::string& text);

// A moment as UTC in ISO 8601 with milliseconds.
std::string UtcText(std::chrono::system_clock::time_point time);

// Reads "2026-12-13", "2026-12-13T10:00", "2026-12-13T10:00:00",
// "2026-12-13T10:00:00.5Z" or with "+02:00"; false when it is none of them.
// *out is the moment in the stored form, so that stored times compare with it.
bool ParseTime(const std::string& text, std::string* out);
bool ParseTimePoint(const std::string& text, std::chrono::system_clock::time_point* out);

}  // namespace qel::results
