// Arbitrary bytes as the board's answers during the transfer of one window.
// The first four input bytes choose the format, the reported width and
// height and the palette scaling and inversion; the rest is what the board
// sends (acknowledgements, palette and row replies, or anything else).
// Nothing may crash or write outside the picture, whatever the replies'
// lengths, row numbers and codes. Once the board's bytes are used up the
// transfer is stopped, as Cancel would, so rows that keep failing end.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/image/dib_buffer.h"
#include "core/upload/upload_transfer.h"
#include "fuzz/fuzz_scripted_board.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace {

using qel::testing::BoardState;
using qel::testing::Bytes;

using qel::fuzz::CurrentBoard;
using qel::fuzz::DeviceName;

// Marks the board as spent once all its bytes are in the ring and read.
class SpendingWaiter : public qel::testing::DeliveredWaiter {
 public:
  SpendingWaiter(std::shared_ptr<BoardState> board, qel::CQELCOMM* comm)
      : DeliveredWaiter(board, comm), board_(std::move(board)), comm_(comm) {}
  void Wait(int ms) override {
    DeliveredWaiter::Wait(ms);
    std::lock_guard<std::mutex> lock(board_->mutex);
    if (board_->DeliveredLocked() && !comm_->HasReceivedData()) spent.store(true);
  }
  std::atomic<bool> spent{false};

 private:
  std::shared_ptr<BoardState> board_;
  qel::CQELCOMM* comm_;
};

class QuietUi : public qel::UploadUi {
 public:
  void Message(std::string_view) override {}
  void ShowWindowInfo(const qel::WindowInfo&) override {}
  void SetTransferUi(bool) override {}
  void ProgressRange(int, int) override {}
  void ProgressPosition(int) override {}
  void ProgressStep() override {}
  void TransferEnded() override {}
  bool WaitForEnd(const std::function<bool()>& ended, int) override { return ended(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* device = DeviceName();
  uint8_t knobs[4] = {};
  const size_t knobCount = size < 4 ? size : 4;
  for (size_t i = 0; i < knobCount; ++i) knobs[i] = data[i];
  static const int kFormats[] = {1, 3, 4, 8, 24, 0x82};
  const int format = knobs[0] < 6 ? kFormats[knobs[0]] : knobs[0];
  qel::WindowInfo info;
  info.window = 1;
  info.width = knobs[1] * 5 - 16;  // a few below zero, most up to 1259
  info.height = (knobs[2] & 0x1F) - 1;
  info.format = format;

  auto board = std::make_shared<BoardState>();
  board->endWithAbort = true;
  board->Send(Bytes(data + knobCount, data + size));
  CurrentBoard() = board;

  qel::Profile profile;
  qel::SilentUi ui;
  qel::CQELCOMM comm(profile, ui);
  SpendingWaiter waiter(board, &comm);
  comm.SetReadWaiter(&waiter);
  comm.SetDevice(device);
  comm.SetPortOpen(true);

  QuietUi uploadUi;
  qel::CDibBuffer picture;
  qel::UploadTransfer transfer(comm, uploadUi, picture);
  transfer.SetPaletteScaling(knobs[3] & 3);
  transfer.SetInvert((knobs[3] & 4) != 0);
  transfer.SetCancelCheck([&waiter] { return waiter.spent.load(); });
  const qel::TransferResult result = transfer.TransferWindow(info, "");
  if (result == qel::TransferResult::Done && picture.Height() != info.height) std::abort();

  comm.SetPortOpen(false);
  comm.SetReadWaiter(nullptr);
  return 0;
}
