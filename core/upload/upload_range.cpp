#include "core/upload/upload_range.h"

#include <cstdio>
#include <set>

#include "core/image/path_parts.h"
#include "core/serial/qel_comm.h"
#include "core/upload/upload_texts.h"

namespace qel {

UploadRange::UploadRange(CQELCOMM& comm, UploadUi& ui, UploadTransfer& transfer)
    : comm_(comm), ui_(ui), transfer_(transfer) {}

void UploadRange::Stop() {
  stop_.store(true);
  if (asking_.load()) comm_.SetAbortRequest(true);
}

bool UploadRange::AskWindow(int window, bool viewCursor, WindowInfo* info) {
  int number = window, width = 0, height = 0, format = viewCursor ? 1 : 0;
  asking_.store(true);
  const bool ok = comm_.GetWindowInfo(&number, &width, &height, &format) == 0;
  asking_.store(false);
  if (stop_.load()) {
    // The stop may have cut the exchange short: what the board still sent
    // of it would be read as the answer to the next request.
    comm_.SetAbortRequest(false);
    while (comm_.ReadBytes(1, false)) {
    }
    return false;
  }
  if (!ok) {
    ui_.Message(texts::kNoWindowInfo);
    return false;
  }
  // The window number is unsigned; width and height are signed 16-bit.
  info->window = static_cast<uint16_t>(number);
  info->width = static_cast<int16_t>(width);
  info->height = static_cast<int16_t>(height);
  info->format = format & 0xFF;
  ui_.ProgressRange(0, info->height + 1);
  ui_.ShowWindowInfo(*info);
  return true;
}

bool UploadRange::FirstLook(bool viewCursor, WindowInfo* info) {
  stop_.store(false);  // a stop of an earlier range is over
  comm_.SetAbortRequest(false);
  return AskWindow(0, viewCursor, info);
}

std::string UploadRange::OutputPath(const std::string& fileName, int window) {
  CPathParts parts(fileName);
  char number[16];
  std::snprintf(number, sizeof number, "%03d", window);
  parts.SetBaseName(parts.BaseName() + number);
  return parts.FullPath();
}

UploadRange::Outcome UploadRange::Run(const Request& request) {
  Outcome outcome;
  stop_.store(false);
  comm_.SetCommandOutput(request.cmdOutput ? 1 : 0);  // a board without the switch is no error
  std::set<int> done;
  bool complete = false;  // the loop ran to the end of the range, or was carried round
  for (int window = request.first;; ++window) {
    if (window > request.last) {
      complete = true;
      break;
    }
    if (stop_.load()) {
      // Stopped between two windows: the range was not read to its end.
      outcome.result = TransferResult::Cancelled;
      break;
    }
    ui_.SetTransferUi(true);
    WindowInfo info;
    if (!AskWindow(window, request.viewCursor, &info)) {
      if (stop_.load()) {
        outcome.result = TransferResult::Cancelled;
      } else {
        outcome.noWindowInfo = true;
      }
      ui_.SetTransferUi(false);
      break;
    }
    // The range goes on from the number the board answered with; one it
    // answers with twice would make the range go round for ever.
    if (!done.insert(info.window).second) {
      ui_.Message(texts::WindowAgain(info.window));
      ui_.SetTransferUi(false);
      complete = true;
      break;
    }
    window = info.window;
    const std::string path = request.save ? OutputPath(request.fileName, window) : std::string();
    ++outcome.windows;
    transfer_.StartTransfer(info, path);
    outcome.result = transfer_.WaitForEnd();
    outcome.rowErrors += transfer_.RowErrors();
    ui_.SetTransferUi(false);
    if (outcome.result == TransferResult::Done && !path.empty()) {
      outcome.saved.push_back(path);
      if (transfer_.RowErrors() > 0) outcome.incomplete.push_back(path);
    }
    if (outcome.result == TransferResult::Failed) ++outcome.failed;
    if (outcome.result != TransferResult::Done && outcome.result != TransferResult::Failed) break;
  }
  if (complete) {
    for (int window = request.first; window <= request.last; ++window) {
      if (done.count(window) == 0) outcome.unread.push_back(window);
    }
    if (!outcome.unread.empty()) ui_.Message(texts::WindowsNotRead(outcome.unread));
  }
  return outcome;
}

}  // namespace qel
