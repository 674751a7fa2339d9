// The identity of a serial device read from a sysfs tree made in a
// temporary folder, as the kernel lays it out for a USB serial adapter
// (ttyUSB: the tty under the interface) and a modem-class one (ttyACM: the
// interface itself), and for a device sysfs does not describe.

#include "core/serial/device_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

// sysfs is Linux's; elsewhere the identity is empty for now.
#ifndef _WIN32
namespace qel {
namespace {

namespace fs = std::filesystem;

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "dev" / "serial" / "by-id");
    fs::create_directories(root_ / "sys" / "class" / "tty");
  }
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A USB device at sys/devices/usb1/1-2 with `ids`, its interface 1-2:1.0,
  // and the tty `name` whose device link points at `deviceDir` (relative to
  // the interface).
  void AddUsbTty(const std::string& name, const std::string& deviceDir, bool serial) {
    const fs::path usb = root_ / "sys" / "devices" / "usb1" / "1-2";
    Write(usb / "idVendor", "0403\n");
    Write(usb / "idProduct", "6001\n");
    if (serial) Write(usb / "serial", "A10KX3Z9\n");
    const fs::path target = usb / "1-2:1.0" / deviceDir;
    fs::create_directories(target);
    fs::create_directories(root_ / "sys" / "class" / "tty" / name);
    fs::create_symlink(target, root_ / "sys" / "class" / "tty" / name / "device");
    Write(root_ / "dev" / name, "");
  }
  DeviceIdentity Read(const fs::path& device) {
    return ReadDeviceIdentity(device.string(), (root_ / "sys").string(),
                              (root_ / "dev" / "serial" / "by-id").string());
  }

  test::TempDir temp_{"qelidentity"};
  fs::path root_ = temp_.Path();
};

TEST_F(DeviceIdentityTest, AUsbAdapterGivesItsIdsSerialNumberAndByIdName) {
  AddUsbTty("ttyUSB0", "ttyUSB0", true);
  const std::string byId = "usb-FTDI_FT232R_USB_UART_A10KX3Z9-if00-port0";
  fs::create_symlink("../../ttyUSB0", root_ / "dev" / "serial" / "by-id" / byId);
  fs::create_symlink(root_ / "dev" / "ttyUSB0", root_ / "dev" / "board-link");
  // By its own name, by its by-id link and by another link.
  for (const fs::path& path : {root_ / "dev" / "ttyUSB0", root_ / "dev" / "serial" / "by-id" / byId,
                               root_ / "dev" / "board-link"}) {
    SCOPED_TRACE(path.string());
    const DeviceIdentity id = Read(path);
    EXPECT_TRUE(id.Known());
    EXPECT_EQ(id.vendorId, "0403");
    EXPECT_EQ(id.productId, "6001");
    EXPECT_EQ(id.serialNumber, "A10KX3Z9");
    EXPECT_EQ(id.byId, byId);
  }
}

TEST_F(DeviceIdentityTest, AModemClassAdapterWithoutSerialNumberOrByIdLink) {
  AddUsbTty("ttyACM0", "", false);
  const DeviceIdentity id = Read(root_ / "dev" / "ttyACM0");
  EXPECT_TRUE(id.Known());
  EXPECT_EQ(id.vendorId, "0403");
  EXPECT_EQ(id.serialNumber, "");
  EXPECT_EQ(id.byId, "");
}

TEST_F(DeviceIdentityTest, NothingForADeviceSysfsDoesNotDescribe) {
  // A pseudo-terminal (no tty class entry), a tty without a USB device above
  // it, a missing device and a network port.
  Write(root_ / "dev" / "pts" / "3", "");
  Write(root_ / "dev" / "ttyS0", "");
  fs::create_directories(root_ / "sys" / "devices" / "platform" / "serial8250" / "ttyS0");
  fs::create_directories(root_ / "sys" / "class" / "tty" / "ttyS0");
  fs::create_symlink(root_ / "sys" / "devices" / "platform" / "serial8250" / "ttyS0",
                     root_ / "sys" / "class" / "tty" / "ttyS0" / "device");
  for (const fs::path& path : {root_ / "dev" / "pts" / "3", root_ / "dev" / "ttyS0",
                               root_ / "dev" / "missing", fs::path("tcp://127.0.0.1:4000")}) {
    SCOPED_TRACE(path.string());
    const DeviceIdentity id = Read(path);
    EXPECT_FALSE(id.Known());
    EXPECT_EQ(id.byId, "");
  }
}

}  // namespace
}  // namespace qel
#endif  // _WIN32
