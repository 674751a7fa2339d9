#pragma once
// Results go to stdout, and a result that did not arrive is a failure: a
// write to stdout that fails (a full disk, /dev/full, a closed descriptor,
// a reader that went away) makes the run fail with status 1 and a message
// that names stdout and the system's reason, as the classic tools do.
//
// Writes to stdout go through Write() or, when made elsewhere, are reported
// with Failed(); Finish() flushes and closes stdout at the end of the run
// and gives the exit status.

#include <string_view>

namespace qel::cli {

class StdoutCheck {
 public:
  // A closed standard descriptor is given /dev/null, opened so that its
  // use still fails (stdout read-only): nothing the program opens later
  // (a port, a file) takes its number and receives its text.
  static void HoldStandardDescriptors();
  // Writes and flushes; false (and the reason kept) when it fails.
  static bool Write(std::string_view text);
  // A failed write to stdout made without Write(); `error` is its errno.
  static void Failed(int error);
  // True once a write failed.
  static bool HasFailed();
  // Flushes and closes stdout. When a write failed, now or before, says so
  // on stderr and returns 1 in place of 0; any other status stays.
  static int Finish(int status);
};

}  // namespace qel::cli
