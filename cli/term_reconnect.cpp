#include "cli/term_reconnect.h"

#include <algorithm>
#include <cerrno>

#include "cli/port_open.h"
#include "cli/term_run.h"
#include "cli/waking_ui.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/net/net_error.h"
#include "core/serial/open_error.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

// A network port whose server ended the connection itself: closed it, or
// reset it with data still unread (as a server may when it gives the port
// to another client).
bool ServerEnded(int readError) {
  return readError == net::kErrorServerClosed || readError == ECONNRESET;
}

}  // namespace

TermReconnect::TermReconnect(TermRun& run, bool connected, int absentError)
    : run_(run), connected_(connected), absentError_(absentError) {}

int TermReconnect::WaitMs() const {
  if (connected_) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      nextTry_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

std::optional<std::string> TermReconnect::Look() {
  CQELCOMM& comm = run_.comm;
  // True once the reader ended with its fatal error (the device went away).
  if (connected_ && comm.PortLost()) {
    if (!run_.cl.reconnect) return comm.DevicePath() + ": " + LineLostCause(comm.ReadError());
    const int readError = comm.ReadError();
    comm.SetPortOpen(false);
    connected_ = false;
    toldAway_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (ServerEnded(readError)) {
      // A serial server that gives the port to a newer client closes this
      // connection; taking it straight back would throw the other client
      // out in turn. The pause doubles while the server keeps closing the
      // line soon after it came, up to kBackoffMax.
      retryDelay_ = now - connectedAt_ < kBackoffMax
                        ? std::min(std::max(2 * retryDelay_, kBackoffFirst), kBackoffMax)
                        : kBackoffFirst;
      run_.Notice(comm.DevicePath() +
                  ": the server closed the connection (another client may have taken the "
                  "port); trying again in " +
                  std::to_string(retryDelay_.count() / 1000) + " s (" + run_.KeyName() +
                  " q quits)");
    } else {
      retryDelay_ = kPoll;
      run_.Notice(comm.DevicePath() + ": device lost (" + SystemErrorText(readError) +
                  "), waiting for it to come back (" + run_.KeyName() + " q quits)");
    }
    nextTry_ = now + retryDelay_;
  }
  if (!connected_ && std::chrono::steady_clock::now() >= nextTry_) {
    if (TryReconnect()) {
      run_.Notice(comm.DevicePath() + ": back, the terminal goes on");
    } else if (refused_) {
      return *refused_;
    } else {
      nextTry_ = std::chrono::steady_clock::now() + retryDelay_;
    }
  }
  return std::nullopt;
}

bool TermReconnect::DeviceHere(const std::string& what) const {
  if (!connected_) run_.Notice("the device is away; no " + what);
  return connected_;
}

bool TermReconnect::FirstKeysAway() {
  if (connected_ || toldAway_) return false;
  toldAway_ = true;
  return true;
}

bool TermReconnect::TryReconnect() {
  CQELCOMM& comm = run_.comm;
  // The back-end tells whether the device looks there without opening it
  // (a tty's node); one that can tell only by opening (a network port, a
  // refused connection fails at once) is tried.
  const std::string device = comm.DevicePath();
  if (!CreatePortBackend(device)->LooksPresent(device)) return false;
  // A device that is there but not ready yet is tried again quietly.
  SilentUi silent;
  comm.SetUi(silent);
  comm.SetPortOpen(true);
  comm.SetUi(run_.waking);
  if (!comm.IsPortOpen()) return false;
  if (comm.ConfigureError() != 0 && !run_.cl.yes) {
    refused_ = SettingsNotAppliedText(comm);
    comm.SetPortOpen(false);
    return false;
  }
  comm.TakeLineErrors();  // what the old line reported is past
  connected_ = true;
  connectedAt_ = std::chrono::steady_clock::now();
  run_.StartReceiving();
  return true;
}

}  // namespace qel::cli
