// The upload dialog's live preview against none: the same 320 x 240 8-bit
// window (the simulated board's window 6) uploaded with "Preview" ticked
// and unticked, in alternating rounds, from a board on a pseudo-terminal
// without pacing (where the repaints weigh most). The dialog is shown on
// the offscreen platform, so every repaint really paints.
//
// Usage: bench_gui_upload [ROUNDS]

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_pty.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "gui/upload/upload_dialog.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"

namespace {

using qel::bench::Die;
using qel::bench::Median;

using Clock = std::chrono::steady_clock;

template <class T>
T* Control(QWidget& dialog, int id) {
  T* control = dialog.findChild<T*>(QStringLiteral("id%1").arg(id));
  if (control == nullptr) Die("no control " + std::to_string(id));
  return control;
}

// One Start of window 6 in a shown dialog; seconds from the press to the end.
double Upload(qel::CQELCOMM& comm, bool preview) {
  qel::Profile profile;
  profile.WriteProfileInt("UpLoad", "StartWindow", 6);
  profile.WriteProfileInt("UpLoad", "EndWindow", 6);
  profile.WriteProfileInt("UpLoad", "SafeBMP", 0);
  profile.WriteProfileInt("UpLoad", "PreviewBMP", preview ? 1 : 0);
  qel::CUploadDialog dialog(comm, profile);
  dialog.ReadBoard();
  dialog.show();
  QApplication::processEvents();
  const auto start = Clock::now();
  Control<QPushButton>(dialog, qel::CUploadDialog::kStartId)->click();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (dialog.LastOutcome().result != qel::TransferResult::Done) Die("the upload failed");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  qel::sim::BoardConfig config;
  config.banner.clear();
  qel::bench::ServedBoard served(config);
  std::vector<double> on, off;
  {
    qel::Profile profile;
    qel::SilentUi ui;
    qel::CQELCOMM comm(profile, ui);
    comm.SetDevice(served.SlavePath());
    comm.SetPortOpen(true);
    if (!comm.IsPortOpen() || comm.EnterBlockMode() != 0) Die("no board in block mode");
    for (int r = 0; r < rounds; ++r) {
      on.push_back(Upload(comm, true));
      off.push_back(Upload(comm, false));
    }
    comm.SetPortOpen(false);
  }
  served.Stop();

  const double ratio = Median(on) / Median(off);
  std::printf("Upload of a 320 x 240 8-bit window in the dialog, medians of %d rounds\n", rounds);
  std::printf("  preview on  %8.1f ms\n  preview off %8.1f ms\n", Median(on) * 1e3,
              Median(off) * 1e3);
  std::printf("  on/off %.3fx (target <= 1.1x) %s\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
  return 0;
}
