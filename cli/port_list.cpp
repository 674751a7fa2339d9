#include "cli/port_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A ttyS device the kernel knows a UART for. The many placeholder ttyS
// nodes of a PC report the type 0 ("unknown") in sysfs; the device itself is
// not opened, since opening a port raises its modem lines.
bool IsRealUart(const std::string& name) {
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = -1;
  if (!(type >> value)) return true;  // no sysfs: list it and let the user judge
  return value != 0;
}

}  // namespace

std::vector<PortEntry> PortList::Collect(CQELCOMM& comm, const std::string& devRoot) {
  std::map<std::string, PortEntry> byPath;
  std::error_code ec;

  for (const auto& entry : fs::directory_iterator(devRoot, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    if (StartsWith(name, "ttyUSB")) {
      byPath[path] = {path, "USB serial adapter", ""};
    } else if (StartsWith(name, "ttyACM")) {
      byPath[path] = {path, "USB modem (CDC ACM)", ""};
    } else if (StartsWith(name, "ttyS") && name.size() > 4 && IsRealUart(name)) {
      byPath[path] = {path, "serial port", ""};
    }
  }
  for (const auto& entry : fs::directory_iterator(fs::path(devRoot) / "serial" / "by-id", ec)) {
    std::error_code resolveError;
    fs::path target = fs::canonical(entry.path(), resolveError);
    if (resolveError) continue;
    PortEntry& port = byPath[target.string()];
    port.path = target.string();
    port.description = entry.path().filename().string();
  }

  PortEntry demo{"demo", "simulated QEL-Nx board", ""};
  const short saved = comm.GetPortNumber();
  for (int n = 1; n <= kComNumbers; ++n) {
    comm.SetPortNumber(static_cast<short>(n));
    const std::string device = comm.DevicePath();
    std::string* names = nullptr;
    if (device == demo.path) {
      names = &demo.comNames;
    } else if (auto it = byPath.find(device); it != byPath.end()) {
      names = &it->second.comNames;
    } else if (device != devRoot + "/ttyS" + std::to_string(n - 1)) {
      // A mapping from the profile: shown even when the device is missing.
      const char* state = fs::exists(device, ec) ? "serial device" : "not present";
      names = &byPath.emplace(device, PortEntry{device, state, ""}).first->second.comNames;
    } else {
      continue;  // the default name of a COM number with no UART behind it
    }
    *names += (names->empty() ? "COM" : ",COM") + std::to_string(n);
  }
  comm.SetPortNumber(saved);

  std::vector<PortEntry> ports;
  for (auto& [path, port] : byPath) ports.push_back(std::move(port));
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
