#pragma once
// The command line's records: one recorder for the program's run, made
// before a board command runs and closed (its queue written) when the
// command ends, and the calls every face of the command line makes when a
// board operation ends.

#include <memory>
#include <optional>
#include <string>

#include "core/results/board_record.h"
#include "core/results/recorder.h"

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

struct CommandLine;

// Starts the program's recorder for the command line's run (a command that
// touches a board), and closes it when it goes out of scope. Messages of
// the store go to stderr, once each.
class RecordingScope {
 public:
  RecordingScope(const CommandLine& cl, const Profile& profile);
  ~RecordingScope();
  RecordingScope(const RecordingScope&) = delete;
  // Why the run's records have nowhere to go (a store path that is a FIFO,
  // a device, a folder, the download file, or in a missing folder), to be
  // said before any board is touched; nothing when recording is off or
  // the store may be used.
  static std::optional<std::string> Problem(const CommandLine& cl, const Profile& profile);
  RecordingScope& operator=(const RecordingScope&) = delete;
};

// The program's recorder; null when nothing is recorded.
results::Recorder* ProgramRecorder();
// Appends a record to the program's recorder, if any.
void Record(results::ResultRecord record);

// The start of an operation on the port: the device as given (the path it
// resolves to beside it) and the script run it belongs to on this thread.
results::RecordStart StartOf(const std::string& operation, const CQELCOMM& comm);

// While it lives, records made on this thread point to the script run `id`.
class ParentScope {
 public:
  explicit ParentScope(const std::string& id);
  ~ParentScope();
  ParentScope(const ParentScope&) = delete;
  ParentScope& operator=(const ParentScope&) = delete;

 private:
  std::string previous_;
};

}  // namespace qel::cli
