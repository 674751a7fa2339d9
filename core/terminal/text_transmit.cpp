#include "core/terminal/text_transmit.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/app/file_kind.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"

namespace qel {
namespace {

constexpr std::string_view kTransmitting = "Transmitting File...";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens a regular file for reading and takes its length; anything else (a
// folder, a device, a FIFO, a socket) is refused without waiting: the file
// is looked at before the open, the open itself does not wait (a FIFO put
// in the file's place meanwhile cannot hold it up), and the open file is
// looked at again. Null, with the reason in `error`, when refused.
File OpenRegular(const std::string& path, std::uintmax_t* length, std::string* error) {
  File none(nullptr, &std::fclose);
#ifdef _WIN32
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return none;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = NotRegularText(st.st_mode);
    return none;
  }
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = std::strerror(errno);
    return none;
  }
  const int statResult = ::_fstat64(_fileno(file.get()), &st);
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return none;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = NotRegularText(st.st_mode);
    return none;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return none;
  }
  const int statResult = ::fstat(fd, &st);
  if (statResult == 0 && S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  File file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    *error = std::strerror(errno);
    ::close(fd);
    return none;
  }
#endif
  if (statResult != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    *error = statResult != 0 ? std::strerror(errno) : NotRegularText(st.st_mode);
    return none;
  }
  *length = static_cast<std::uintmax_t>(st.st_size);
  return file;
}

}  // namespace

TextTransmit::TextTransmit(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {}

void TextTransmit::DrainReceived(ServiceSession& session) {
  CQELCOMM& comm = frame_.Comm();
  session.PauseTerminal();
  // A Cancel during the send left the abort request up; it would end the
  // first read of the drain and leave the board's bytes for the display.
  if (frame_.Cancelled()) comm.SetAbortRequest(false);
  uint8_t byte = 0;
  // A read fails only on a new abort request (Cancel pressed during the
  // drain), which ends the drain.
  while (comm.HasReceivedData() && comm.ReadByte(&byte)) {
  }
  session.ResumeTerminal();
}

ServiceResult TextTransmit::Run(const std::string& path) {
  // The length is taken once, before the first block: a file that grows
  // while it goes out (the open log) cannot keep the send going.
  std::uintmax_t length = 0;
  std::string error;
  File file = OpenRegular(path, &length, &error);
  if (!file) {
    ui_.Tell(path + "\nThe file could not be opened: " + error + ".", Icon::Exclamation);
    return ServiceResult::Failed;
  }

  ServiceSession session(frame_, ui_);
  session.ShowBusy(kTransmitting);

  CQELCOMM& comm = frame_.Comm();
  char block[kBlockSize];
  std::uintmax_t left = length;
  bool readError = false;
  while (left > 0 && !frame_.Cancelled()) {
    const size_t want = left < kBlockSize ? static_cast<size_t>(left) : kBlockSize;
    const size_t got = std::fread(block, 1, want, file.get());
    if (got > 0) {
      // Every byte, zero bytes included; a failed write is reported by the
      // channel and the send goes on with the next block.
      comm.WriteText(std::string_view(block, got));
      frame_.PumpMessagesUntilCancel();
    }
    if (got < want) {
      // Shorter than it was at the start, or unreadable.
      readError = std::ferror(file.get()) != 0;
      break;
    }
    left -= got;
  }
  file.reset();
  const bool cancelled = frame_.Cancelled();

  DrainReceived(session);
  session.StopUnlessCancelled();
  session.Leave();
  if (readError) {
    ui_.Tell(path + "\nThe file could not be read.", Icon::Exclamation);
    return ServiceResult::Failed;
  }
  return cancelled ? ServiceResult::Cancelled : ServiceResult::Done;
}

}  // namespace qel
