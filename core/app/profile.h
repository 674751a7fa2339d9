#pragma once
// The private profile: an INI-style file of named sections holding named
// integer or string keys. Absent keys give the reader's default; integers are
// stored as signed decimal text; nothing is ever deleted. Hand edits, unknown
// sections, comments and key order survive a write, and every write replaces
// the file atomically (temporary file, then rename).
//
// Thread-safe: the channel reads "View"/"AnsiOff" at every text send on
// whatever thread sends, while the GUI thread may write.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Profile {
 public:
  // A profile kept in the given file; the file is read now (a missing file
  // is an empty profile).
  explicit Profile(std::string path);
  // A profile kept only in memory (tests, benchmarks).
  Profile();

  // The default file: $QELTERM_PROFILE, else $XDG_CONFIG_HOME/qelterm/qelterm.ini,
  // else ~/.config/qelterm/qelterm.ini (on Windows %APPDATA%\qelterm\qelterm.ini).
  static std::string DefaultPath();

  int GetProfileIntA(std::string_view section, std::string_view key, int defaultValue) const;
  std::string GetProfileStringA(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const;
  bool WriteProfileInt(std::string_view section, std::string_view key, int value);
  bool WriteProfileStringA(std::string_view section, std::string_view key, std::string_view value);

  const std::string& Path() const { return path_; }

  // A stored value outside what its key takes (see StoredRange) is never
  // handed to a reader: the reader gets its default, and the value is named
  // to the reporter once per key and value, in one sentence. Reports made
  // before a reporter is set are handed to it when it is set. The reporter
  // runs on the thread that read the value, outside the profile's lock.
  using RangeReporter = std::function<void(const std::string& text)>;
  void SetRangeReporter(RangeReporter reporter);
  // Checks every stored value that has a rule now, so that a program can name
  // them all at start instead of when each is first read.
  void CheckStoredValues() const;
  // The text of the last failed write, once: empty when there is nothing new
  // to report. Callers show it to the user and go on.
  std::string TakeWriteError();
  // Why the file was refused at start (not a regular file, larger than
  // kMaxFileSize, or no settings file: binary bytes, or no line that is a
  // section or a key), naming it; empty when it was read. A refused file is
  // never written: the profile then runs on defaults in memory.
  const std::string& LoadError() const { return loadError_; }

  static constexpr uint64_t kMaxFileSize = 1024 * 1024;

 private:
  bool Store(std::string_view section, std::string_view key, std::string_view value);
  bool Lookup(std::string_view section, std::string_view key, std::string* value) const;
  bool Save();
  void Load();
  // Modification time and size of the file, empty when it is missing.
  std::string FileStamp() const;
  void Fail(std::string text);
  // Checks a looked-up value; false (after reporting it once) when it is out
  // of range.
  bool InRange(std::string_view section, std::string_view key, const std::string& text) const;

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<std::string> lines_;  // the file as read, edited in place
  bool crlf_ = false;               // the file used CR LF line ends
  bool bom_ = false;                // the file started with a UTF-8 byte order mark
  std::string stamp_;               // FileStamp() when lines_ matched the file
  // Writes the file does not hold yet (their save failed): section, key, value.
  std::vector<std::array<std::string, 3>> unsaved_;
  std::string writeError_;
  bool writeErrorReported_ = false;
  std::string loadError_;
  mutable std::set<std::string> reported_;       // "section/key=value", lower-case names
  mutable std::vector<std::string> unreported_;  // range reports waiting for a reporter
  RangeReporter reporter_;
};

}  // namespace qel
