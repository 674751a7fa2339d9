#include "cli/port_open.h"

#include <cstdio>

#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {

bool OpenCommandPort(CQELCOMM& comm) {
  comm.SetPortOpen(true);
  if (comm.IsPortOpen()) return true;
  if (comm.OpenError() != 0) {
    std::fprintf(stderr, "qelterm-cli: %s\n",
                 DescribeOpenError(comm.DevicePath(), comm.OpenError()).c_str());
  }
  comm.SetPortOpen(false);
  return false;
}

}  // namespace qel::cli
