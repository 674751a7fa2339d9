#include <windows.h>

#include <algorithm>

#include "core/serial/serial_port_enumerator.h"

namespace qel {

std::vector<SerialPortInfo> SerialPortEnumerator::Enumerate() const {
  std::vector<SerialPortInfo> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no serial map: the system has no serial port
  }
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD nameLength = sizeof name;
    BYTE data[256];
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LONG result =
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;  // a value too long for the buffers
    if (type != REG_SZ || dataLength == 0) continue;
    // The value may or may not carry its terminating zero.
    data[dataLength] = 0;
    SerialPortInfo port;
    port.path = reinterpret_cast<const char*>(data);
    port.driver.assign(name, nameLength);
    if (!port.path.empty()) ports.push_back(std::move(port));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.path < b.path;
  });
  return ports;
}

}  // namespace qel
