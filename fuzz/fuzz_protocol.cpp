// Arbitrary bytes as the board's side of every block-protocol operation.
// The first four input bytes choose the erase length, window, row and the
// size of the caller's buffers; the rest is what the board sends. Nothing
// may crash or reach outside a buffer, and every operation returns 0 or 1.
// Once the board's bytes are used up the next empty poll raises the abort
// request, so a run never sleeps through a time-out.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_scripted_board.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace {

using qel::testing::BoardState;
using qel::testing::Bytes;

using qel::fuzz::CurrentBoard;
using qel::fuzz::DeviceName;

void Check(int result) {
  if (result != 0 && result != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* device = DeviceName();
  uint8_t knobs[4] = {};
  const size_t knobCount = size < 4 ? size : 4;
  for (size_t i = 0; i < knobCount; ++i) knobs[i] = data[i];

  auto board = std::make_shared<BoardState>();
  board->endWithAbort = true;
  board->Send(Bytes(data + knobCount, data + size));
  CurrentBoard() = board;

  qel::Profile profile;
  qel::SilentUi ui;
  qel::CQELCOMM comm(profile, ui);
  qel::testing::DeliveredWaiter waiter(board, &comm);
  comm.SetReadWaiter(&waiter);
  comm.SetDevice(device);
  comm.SetPortOpen(true);

  // Buffers sized exactly, so a sanitizer sees any write past them.
  std::vector<uint8_t> row(knobs[3] * 4u);
  std::vector<uint8_t> palette(knobs[3]);
  std::vector<uint8_t> block(1024, 0xA5);
  for (int round = 0; round < 2; ++round) {
    int status = 0, result = 0;
    int window = knobs[1], width = 0, height = 0, format = knobs[2];
    Check(comm.EnterBlockMode());
    Check(comm.EraseFlashMem(knobs[0] * 4096u));
    Check(comm.GetFlashMemStatus(&status));
    Check(comm.ProgramBlock(round, static_cast<int>(knobs[2]) * 4, block.data()));
    Check(comm.ReadProgramResult(&result));
    Check(comm.ProgramFirstBlock(0, 1024, block.data()));
    Check(comm.FinishSecureDownload(knobs[1], 1, block.data()));
    Check(comm.ReadProgramResult(&result));
    Check(comm.GetWindowInfo(&window, &width, &height, &format));
    Check(comm.GetPalette(palette.data(), palette.size()));
    Check(comm.GetWindowRow(knobs[2], row.data(), row.size()));
    Check(comm.SetCommandOutput(knobs[1]));
    Check(comm.Protocol().ReceiveBlock(row.data(), row.size()));
    Check(comm.LeaveBlockMode(round == 0));
  }

  comm.SetPortOpen(false);
  comm.SetReadWaiter(nullptr);
  CurrentBoard().reset();
  return 0;
}
