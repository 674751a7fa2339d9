/*
 * Stops a running service operation: ends the no-time-out wait, then raises both stop flags.
 */
#include "core/service/service_frame.h"

#include "core/serial/qel_comm.h"

namespace qel {

void ServiceFrame::StopService() {
  comm_.SetNoTimeout(false);
  cancel_.store(true);
  // Raised after the cancel flag, so a read this fails already finds Cancelled set.
  comm_.SetAbortRequest(true);
}

}  // namespace qel
