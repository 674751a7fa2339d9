#include "core/serial/device_identity.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace qel {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute is one short line; more than this is not one.
constexpr size_t kMaxAttribute = 256;

// The attribute's first line, "" when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxAttribute, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (const size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

DeviceIdentity ReadDeviceIdentity(const std::string& devicePath, const std::string& sysfsRoot,
                                  const std::string& byIdFolder) {
  DeviceIdentity identity;
  std::error_code ec;
  // A link (by-id, a station's own) names the device it points to.
  const fs::path device = fs::canonical(devicePath, ec);
  if (ec) return identity;
  const fs::path link = fs::path(sysfsRoot) / "class" / "tty" / device.filename() / "device";
  fs::path at = fs::canonical(link, ec);
  if (ec) return identity;  // a pseudo-terminal has no device
  const fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec) return identity;
  // Up from the interface to the USB device, which carries the ids.
  for (; !at.empty() && at != root && at != at.parent_path(); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
      identity.vendorId = ReadAttribute(at / "idVendor");
      identity.productId = ReadAttribute(at / "idProduct");
      identity.serialNumber = ReadAttribute(at / "serial");
      break;
    }
  }
  if (!identity.Known()) return identity;
  for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (fs::canonical(it->path(), linkError) == device && !linkError) {
      identity.byId = it->path().filename().string();
      break;
    }
  }
  return identity;
}

}  // namespace qel
