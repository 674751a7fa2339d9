// Registration of the demo device with the port back-end registry. Kept apart
// from the device itself so that programs (and tests) using DemoDevice alone
// do not need the registry.
#include <memory>

#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"

namespace qel::sim {

void RegisterDemoDevice() {
  RegisterPortBackend("demo", [] { return std::make_unique<DemoDevice>(); });
}

}  // namespace qel::sim
