#include "core/terminal/text_transmit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"

namespace qel {
namespace {

constexpr std::string_view kTransmitting = "Transmitting File...";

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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    ui_.Tell(path + "\nThe file could not be opened: " + std::strerror(errno) + ".",
             Icon::Exclamation);
    return ServiceResult::Failed;
  }
  // The length is taken once, before the first block: a file that grows
  // while it goes out (the open log, a device) cannot keep the send going.
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  if (error) {
    ui_.Tell(path + "\nThe file could not be read: " + error.message() + ".", Icon::Exclamation);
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
