#include "cli/port_list.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A ttyS device the kernel knows a UART for; the many placeholder ttyS
// nodes of a PC report the type "unknown".
bool IsRealUart(const std::string& path) {
#ifdef __linux__
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  serial_struct info{};
  bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
#else
  (void)path;
  return true;
#endif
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
    } else if (StartsWith(name, "ttyS") && name.size() > 4 && IsRealUart(path)) {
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
