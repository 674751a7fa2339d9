// The port settings parser on arbitrary text: it must never read past the
// input, and whatever it hands back must be a value the back-ends can take.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/port_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qel::PortSettings settings;
  const bool accepted = qel::ParsePortSettings(text, &settings);
  if (settings.baud && *settings.baud < 1) std::abort();
  if (settings.dataBits && (*settings.dataBits < 5 || *settings.dataBits > 8)) std::abort();
  // The same text gives the same answer.
  qel::PortSettings again;
  if (qel::ParsePortSettings(text, &again) != accepted || again.baud != settings.baud ||
      again.parity != settings.parity || again.dataBits != settings.dataBits ||
      again.stopBits != settings.stopBits) {
    std::abort();
  }
  return 0;
}
