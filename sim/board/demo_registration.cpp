// Registration of the demo device with the port back-end registry. Kept apart
// from the device itself so that programs (and tests) using DemoDevice alone
// do not need the registry.
//
// The programs link this file as an object of its own (the qeldemo target):
// the device "demo" is then registered before main() runs, and no code of
// theirs needs to know about the simulated board.
#include <memory>

#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"

namespace qel::sim {

void RegisterDemoDevice() {
  // The built-in board answers like a board's monitor: with the terminal's
  // local echo on (the default), what is typed shows once.
  RegisterPortBackend("demo", [] {
    BoardConfig config;
    config.monitor = true;
    return std::make_unique<DemoDevice>(config);
  });
}

namespace {

[[maybe_unused]] const bool kRegistered = (RegisterDemoDevice(), true);

}  // namespace

}  // namespace qel::sim
