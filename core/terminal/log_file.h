#pragma once
// The communications log: receives exactly the text the display path puts on
// screen and writes it to a file, as UTF-8. Written on the display thread,
// opened and closed on the GUI thread; one mutex keeps a write and a close
// apart, so a close loses nothing displayed before it and writes nothing
// after it. A write error (disk full, file gone) is reported once and closes
// the log; the terminal goes on.

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/terminal/display_path.h"

namespace qel {

class LogFile : public LogSink {
 public:
  // `onWriteError` is called (on the writing thread, outside the lock) with
  // the log's path when a write fails and the log has been closed.
  explicit LogFile(std::function<void(const std::string&)> onWriteError = {});
  ~LogFile() override;

  // Opens for writing, creating the file or emptying an existing one; a log
  // already open is closed first. The open never waits: a FIFO that nobody
  // reads is refused at once. A device (a serial line, /dev/full) or a
  // folder is refused without being opened; a FIFO or a socket with a
  // reader is written as any output is. Returns false when it cannot be
  // opened (no log is open then, and OpenError() says why).
  bool Open(const std::string& path);
  // Why the last Open failed: the system's text, what the file is instead
  // of a regular one, or that a FIFO has no reader.
  std::string OpenError() const;
  // Flushes and closes; nothing happens when no log is open.
  void Close();
  bool IsOpen() const;
  // The full path of the open log; empty when none is open.
  std::string Path() const;

  void Write(std::string_view text) override;

 private:
  bool WriteLocked(std::string_view text);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool pipe_ = false;  // a FIFO or socket: a reader that goes is a write error
  std::string path_;
  std::string openError_;
  std::function<void(const std::string&)> onWriteError_;
};

// The log's file name from the name the user typed: the default extension
// ("log", without its dot) is added to a name typed without an extension
// when no file of that exact name exists. The name of an existing file (a
// device, a FIFO, a file without an extension) is never changed.
std::string WithDefaultExtension(const std::string& typed, const std::string& extension);

}  // namespace qel
