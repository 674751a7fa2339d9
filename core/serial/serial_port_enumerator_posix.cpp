#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/serial/serial_port_enumerator.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without its line end; empty when the
// file is missing. Attributes are short: at most 256 bytes are taken.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  char buffer[257] = {};
  in.read(buffer, sizeof buffer - 1);
  std::string value(buffer, static_cast<size_t>(in.gcount()));
  value.erase(std::min(value.find('\n'), value.size()));
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

// "ttyS10" sorts after "ttyS2": the trailing number compares as a number.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    const std::string number = s.substr(digits);
    return std::make_pair(s.substr(0, digits), number);
  };
  auto [headA, numA] = split(a);
  auto [headB, numB] = split(b);
  if (headA != headB) return headA < headB;
  if (numA.size() != numB.size()) return numA.size() < numB.size();
  return numA < numB;
}

}  // namespace

std::vector<SerialPortInfo> SerialPortEnumerator::Enumerate() const {
  std::error_code ec;

  // by-id links name their tty by a relative target ("../../ttyUSB0").
  std::map<std::string, std::string> byIdOf;
  const fs::path byIdDir = fs::path(devRoot_) / "serial" / "by-id";
  for (const auto& link : fs::directory_iterator(byIdDir, ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(link.path(), linkError);
    if (linkError) continue;
    std::string& name = byIdOf[target.filename().string()];
    // Several links may name one port; keep one, the same one on every run.
    const std::string candidate = (fs::path("/dev/serial/by-id") / link.path().filename()).string();
    if (name.empty() || candidate < name) name = candidate;
  }

  std::vector<SerialPortInfo> ports;
  const fs::path classDir = fs::path(sysRoot_) / "class" / "tty";
  for (const auto& entry : fs::directory_iterator(classDir, ec)) {
    const std::string name = entry.path().filename().string();
    const fs::path deviceLink = entry.path() / "device";
    std::error_code deviceError;
    // Virtual consoles and pseudo-terminals have no device behind them.
    const fs::path device = fs::canonical(deviceLink, deviceError);
    if (deviceError) continue;
    if (name.rfind("ttyS", 0) == 0) {
      const std::string type = ReadAttribute(entry.path() / "type");
      if (type == "0") continue;  // a placeholder with no UART behind it
    }

    SerialPortInfo port;
    port.path = devRoot_ + "/" + name;
    // Newer kernels put a UART's port and controller on the serial-base bus
    // (drivers "port" and "ctrl"); the driver of the hardware is above them.
    for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      std::error_code driverError;
      const fs::path driver = fs::read_symlink(dir / "driver", driverError);
      if (driverError) break;
      if (driver.parent_path().parent_path().filename() == "serial-base") continue;
      port.driver = driver.filename().string();
      break;
    }
    // The USB device is the nearest parent that carries the ids.
    const fs::path sysTop = fs::canonical(sysRoot_, ec);
    for (fs::path dir = device; !dir.empty() && dir != sysTop && dir != dir.root_path();
         dir = dir.parent_path()) {
      if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
        port.vendorId = ReadAttribute(dir / "idVendor");
        port.productId = ReadAttribute(dir / "idProduct");
        port.serialNumber = ReadAttribute(dir / "serial");
        port.manufacturer = ReadAttribute(dir / "manufacturer");
        port.product = ReadAttribute(dir / "product");
        break;
      }
    }
    if (auto it = byIdOf.find(name); it != byIdOf.end()) port.byId = it->second;
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return NaturalLess(a.path, b.path);
  });
  return ports;
}

}  // namespace qel
