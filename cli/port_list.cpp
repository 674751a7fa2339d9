#include "cli/port_list.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/serial/qel_comm.h"
#include "core/serial/serial_port_enumerator.h"

namespace qel::cli {

std::vector<PortEntry> PortList::Collect(CQELCOMM& comm, const SerialPortEnumerator& system) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The system's ports in the enumerator's order, then the profile's
  // mappings to other devices, then the simulated board.
  std::vector<PortEntry> ports;
  std::map<std::string, size_t> indexOf;
  for (const SerialPortInfo& info : system.Enumerate()) {
    std::string description = info.Describe();
    if (!info.byId.empty()) description += " " + info.byId;
    indexOf[info.path] = ports.size();
    ports.push_back({info.path, description, ""});
  }
  PortEntry demo{"demo", "simulated QEL-Nx board", ""};

  const short saved = comm.GetPortNumber();
  for (int n = 1; n <= kComNumbers; ++n) {
    comm.SetPortNumber(static_cast<short>(n));
    const std::string device = comm.DevicePath();
    auto it = indexOf.find(device);
    if (it == indexOf.end()) {
      // A mapping to a /dev/serial/by-id link names the port it points to.
      std::error_code resolveError;
      const fs::path target = fs::canonical(device, resolveError);
      if (!resolveError) it = indexOf.find(target.string());
    }
    std::string* names = nullptr;
    if (device == demo.path) {
      names = &demo.comNames;
    } else if (it != indexOf.end()) {
      names = &ports[it->second].comNames;
    } else if (device != "/dev/ttyS" + std::to_string(n - 1)) {
      // A mapping from the profile: shown even when the device is missing.
      const char* state = fs::exists(device, ec) ? "serial device" : "not present";
      indexOf[device] = ports.size();
      ports.push_back({device, state, ""});
      names = &ports.back().comNames;
    } else {
      continue;  // the default name of a COM number with no UART behind it
    }
    *names += (names->empty() ? "COM" : ",COM") + std::to_string(n);
  }
  comm.SetPortNumber(saved);
  ports.push_back(std::move(demo));
  return ports;
}

std::string PortList::Format(const std::vector<PortEntry>& ports) {
  std::string out;
  for (const PortEntry& p : ports) {
    char line[512];
    std::snprintf(line, sizeof line, "%-28s %-10s %s\n", p.path.c_str(),
                  p.comNames.empty() ? "-" : p.comNames.c_str(), p.description.c_str());
    out += line;
  }
  return out;
}

}  // namespace qel::cli
