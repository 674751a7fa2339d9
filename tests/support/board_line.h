#pragma once
// An in-process demo board on a channel, for tests of the service
// operations: the board is registered as the port back-end of `device` with
// an optional fault (a board that falls silent, say), the port is opened
// and the board's start-up banner read. Closes the port and drops the
// registration when it goes.

#include <memory>
#include <string>
#include <utility>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "sim/board/demo_device.h"
#include "sim/board/fault_plan.h"

namespace qel::test {

class BoardLine {
 public:
  // `fault` empty: the board answers everything.
  BoardLine(ServiceUi& ui, std::string device, const std::string& fault,
            sim::BoardConfig config = {})
      : device_(std::move(device)), comm_(profile_, ui) {
    RegisterPortBackend(device_, [this, fault, config] {
      sim::FaultPlan plan;
      if (!fault.empty() && !plan.Add(fault, &faultError_)) return std::unique_ptr<PortBackend>();
      auto made = std::make_unique<sim::DemoDevice>(config, std::move(plan));
      board_ = made.get();
      return std::unique_ptr<PortBackend>(std::move(made));
    });
    comm_.SetDevice(device_);
    comm_.SetPortOpen(true);
    if (!comm_.IsPortOpen()) return;
    while (comm_.ReadBytes(1, true) && comm_.ReceiveArea()[0] != '\n') {
    }
  }
  ~BoardLine() {
    comm_.SetPortOpen(false);
    RegisterPortBackend(device_, nullptr);
  }
  BoardLine(const BoardLine&) = delete;
  BoardLine& operator=(const BoardLine&) = delete;

  // True once the port is open and the banner read; otherwise the reason.
  bool Ready() const { return board_ != nullptr && comm_.IsPortOpen(); }
  const std::string& FaultError() const { return faultError_; }

  CQELCOMM& Comm() { return comm_; }
  sim::Board::Mode BoardMode() const {
    return board_->Inspect([](const sim::Board& b) { return b.GetMode(); });
  }

 private:
  std::string device_;
  Profile profile_;
  CQELCOMM comm_;
  sim::DemoDevice* board_ = nullptr;
  std::string faultError_;
};

}  // namespace qel::test
