#include "core/terminal/text_transmit.h"

#include <cstdio>

#include "core/app/service_frame.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"

namespace qel {
namespace {

constexpr std::string_view kTransmitting = "Transmitting File...";

}  // namespace

TextTransmit::TextTransmit(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {}

void TextTransmit::DrainReceived() {
  CQELCOMM& comm = frame_.Comm();
  const bool wasPaused = frame_.TerminalPaused();
  frame_.SetTerminalPaused(true);
  uint8_t byte = 0;
  while (comm.HasReceivedData() && comm.ReadByte(&byte)) {
  }
  frame_.SetTerminalPaused(wasPaused);
}

ServiceResult TextTransmit::Run(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ui_.Tell(path + "\nThe file could not be opened.", Icon::Exclamation);
    return ServiceResult::Failed;
  }
  frame_.EnableMainWindow(false);
  frame_.ClearCancel();
  ui_.BusyBegin(kTransmitting);

  CQELCOMM& comm = frame_.Comm();
  char block[kBlockSize];
  bool readError = false;
  while (!frame_.Cancelled()) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    if (got > 0) {
      comm.WriteText(std::string_view(block, got));
      frame_.PumpMessagesUntilCancel();
    }
    if (got < sizeof block) {
      readError = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  const bool cancelled = frame_.Cancelled();

  DrainReceived();
  if (!frame_.Cancelled()) frame_.StopService();
  ui_.BusyEnd();
  frame_.EnableMainWindow(true);
  frame_.FocusTerminal();
  if (readError) {
    ui_.Tell(path + "\nThe file could not be read.", Icon::Exclamation);
    return ServiceResult::Failed;
  }
  return cancelled ? ServiceResult::Cancelled : ServiceResult::Done;
}

}  // namespace qel
