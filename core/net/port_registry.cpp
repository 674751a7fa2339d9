// The registry of in-process port back-ends and the choice between them, the
// network ports and the operating system's serial port. Declared in
// core/serial/port_backend.h, where the channel finds it; defined here in
// net/, the folder above serial/ that knows both kinds of device.

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/net/net_address.h"
#include "core/net/rfc2217_port.h"
#include "core/net/tcp_port.h"
#include "core/serial/port_backend.h"
#ifdef _WIN32
#include "core/serial/win32_port.h"
#else
#include "core/serial/posix_port.h"
#endif

namespace qel {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, PortFactory> factories;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterPortBackend(const std::string& name, PortFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (factory) {
    r.factories[name] = std::move(factory);
  } else {
    r.factories.erase(name);
  }
}

std::unique_ptr<PortBackend> CreatePortBackend(const std::string& device) {
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(device);
    if (it != r.factories.end()) {
      std::unique_ptr<PortBackend> port = it->second();
      if (port) return port;
    }
  }
  if (net::IsNetworkDevice(device)) {
    // A malformed address gets the raw back-end, whose open names the fault.
    net::NetAddress address;
    if (net::ParseNetAddress(device, &address) && address.scheme == net::NetScheme::Rfc2217) {
      return std::make_unique<net::Rfc2217Port>();
    }
    return std::make_unique<net::TcpPort>();
  }
#ifdef _WIN32
  return std::make_unique<Win32Port>();
#else
  return std::make_unique<PosixPort>();
#endif
}

std::string SameDeviceKey(const std::string& device) {
  if (net::NetAddress address; net::ParseNetAddress(device, &address)) {
    std::string host = address.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "[" + host + "]:" + std::to_string(address.port);
  }
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical(device, error);
  return error ? device : path.string();
}

}  // namespace qel
