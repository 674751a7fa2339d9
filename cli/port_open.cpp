#include "cli/port_open.h"

#include <cstdio>

#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {

bool OpenCommandPort(CQELCOMM& comm) {
  comm.SetPortOpen(true);
  if (comm.IsPortOpen() && comm.ConfigureError() == 0) return true;
  if (comm.IsPortOpen()) {
    // The board would be talked to at settings nobody asked for (a serial
    // server's own, or the tty's previous ones): nothing is done.
    std::fprintf(stderr, "qelterm-cli: %s\n", SettingsNotAppliedText(comm).c_str());
  } else if (comm.OpenError() != 0) {
    std::fprintf(stderr, "qelterm-cli: %s\n", comm.OpenErrorText().c_str());
  }
  comm.SetPortOpen(false);
  return false;
}

std::string SettingsNotAppliedText(const CQELCOMM& comm) {
  if (!comm.ConfigureErrorText().empty()) return comm.ConfigureErrorText();
  return comm.DevicePath() + ": the port settings " + comm.GetPortSettings() +
         " were not applied (" + SystemErrorText(comm.ConfigureError()) + ")";
}

}  // namespace qel::cli
