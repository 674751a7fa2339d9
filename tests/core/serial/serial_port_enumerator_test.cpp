#include "core/serial/serial_port_enumerator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qel {
namespace {

namespace fs = std::filesystem;

// A sysfs and a /dev tree laid out as the kernel does for a PC with one
// real UART, placeholder UARTs, an FTDI adapter, a CDC ACM board and a
// virtual console.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel_sysfs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    sys_ = root_ / "sys";
    dev_ = root_ / "dev";
    fs::create_directories(sys_ / "class" / "tty");
    fs::create_directories(dev_ / "serial" / "by-id");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // /sys/class/tty/<name> with its device link to `devicePath` (under
  // /sys/devices) and that device's driver link.
  void AddTty(const std::string& name, const std::string& devicePath, const std::string& driver) {
    const fs::path classEntry = sys_ / "class" / "tty" / name;
    const fs::path device = sys_ / "devices" / devicePath;
    fs::create_directories(classEntry);
    fs::create_directories(device);
    fs::create_directories(sys_ / "bus" / "drivers" / driver);
    fs::create_symlink(fs::relative(device, classEntry), classEntry / "device");
    fs::create_symlink(fs::relative(sys_ / "bus" / "drivers" / driver, device), device / "driver");
  }

  // The driver link of a device under /sys/devices, to /sys/bus/<bus>/drivers/<name>.
  void SetDriver(const std::string& devicePath, const std::string& bus, const std::string& name) {
    const fs::path device = sys_ / "devices" / devicePath;
    const fs::path driver = sys_ / "bus" / bus / "drivers" / name;
    fs::create_directories(driver);
    fs::create_directories(device);
    fs::remove(device / "driver");
    fs::create_symlink(fs::relative(driver, device), device / "driver");
  }

  void AddUsbDevice(const std::string& path, const std::string& vid, const std::string& pid,
                    const std::string& serial, const std::string& maker,
                    const std::string& product) {
    const fs::path dir = sys_ / "devices" / path;
    Write(dir / "idVendor", vid + "\n");
    Write(dir / "idProduct", pid + "\n");
    if (!serial.empty()) Write(dir / "serial", serial + "\n");
    Write(dir / "manufacturer", maker + "\n");
    Write(dir / "product", product + "\n");
  }

  void AddById(const std::string& link, const std::string& tty) {
    fs::create_symlink("../../" + tty, dev_ / "serial" / "by-id" / link);
  }

  fs::path root_, sys_, dev_;
};

TEST_F(FakeSysfs, ReadsUartsAndUsbAdaptersWithTheirIdsAndStableNames) {
  AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
  Write(sys_ / "class" / "tty" / "ttyS0" / "type", "4\n");
  for (const char* placeholder : {"ttyS1", "ttyS10"}) {
    AddTty(placeholder, std::string("platform/serial8250/tty/") + placeholder, "serial8250");
    Write(sys_ / "class" / "tty" / placeholder / "type", "0\n");
  }
  // A UART as newer kernels show it: port and controller on the serial-base
  // bus, the hardware's driver above them.
  AddTty("ttyS2", "pnp0/00:05/00:05:0/00:05:0.0", "port");
  SetDriver("pnp0/00:05/00:05:0/00:05:0.0", "serial-base", "port");
  SetDriver("pnp0/00:05/00:05:0", "serial-base", "ctrl");
  SetDriver("pnp0/00:05", "pnp", "serial");
  Write(sys_ / "class" / "tty" / "ttyS2" / "type", "4\n");
  // ttyUSB: the class device sits under the usb-serial port below the interface.
  AddUsbDevice("pci0000:00/usb1/1-2", "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART");
  AddTty("ttyUSB0", "pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  // ttyACM: the class device's device is the interface itself; no serial number.
  AddUsbDevice("pci0000:00/usb1/1-3", "2e8a", "000a", "", "Raspberry Pi", "Pico");
  AddTty("ttyACM0", "pci0000:00/usb1/1-3/1-3:1.0", "cdc_acm");
  fs::create_directories(sys_ / "class" / "tty" / "tty1");  // a console: no device
  AddById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");

  const auto ports = SerialPortEnumerator(sys_.string(), dev_.string()).Enumerate();

  ASSERT_EQ(ports.size(), 4u);
  const std::string d = dev_.string();
  EXPECT_EQ(ports[0].path, d + "/ttyACM0");
  EXPECT_EQ(ports[1].path, d + "/ttyS0");
  EXPECT_EQ(ports[2].path, d + "/ttyS2");
  EXPECT_EQ(ports[3].path, d + "/ttyUSB0");

  EXPECT_EQ(ports[0].driver, "cdc_acm");
  EXPECT_EQ(ports[0].vendorId, "2e8a");
  EXPECT_EQ(ports[0].productId, "000a");
  EXPECT_EQ(ports[0].serialNumber, "");
  EXPECT_EQ(ports[0].product, "Pico");
  EXPECT_EQ(ports[0].byId, "");

  EXPECT_EQ(ports[1].driver, "serial8250");
  EXPECT_EQ(ports[1].vendorId, "");
  EXPECT_EQ(ports[1].Describe(), "serial port (serial8250)");
  EXPECT_EQ(ports[2].driver, "serial");

  const SerialPortInfo& ftdi = ports[3];
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.vendorId, "0403");
  EXPECT_EQ(ftdi.productId, "6001");
  EXPECT_EQ(ftdi.serialNumber, "A50285BI");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.byId, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ftdi.Describe(), "FT232R USB UART (FTDI 0403:6001, serial A50285BI, ftdi_sio)");
}

TEST_F(FakeSysfs, NumberedPortsSortByNumber) {
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM1", "ttyUSB0"}) {
    AddTty(name, std::string("usb/") + name, "ch341");
  }
  const auto ports = SerialPortEnumerator(sys_.string(), dev_.string()).Enumerate();
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(fs::path(p.path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM1", "ttyUSB0", "ttyUSB2", "ttyUSB10"}));
}

TEST_F(FakeSysfs, OddAttributesStayBounded) {
  // An attribute without a line end, one far longer than any real one, and
  // a by-id link whose port is gone.
  AddUsbDevice("usb1/1-1", "1a86", "7523", std::string(5000, 'S'), "QinHeng", "USB Serial");
  AddTty("ttyUSB3", "usb1/1-1/1-1:1.0/ttyUSB3", "ch341");
  Write(sys_ / "devices" / "usb1" / "1-1" / "product", "USB Serial");
  AddById("usb-gone", "ttyUSB9");
  const auto ports = SerialPortEnumerator(sys_.string(), dev_.string()).Enumerate();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].product, "USB Serial");
  EXPECT_EQ(ports[0].serialNumber.size(), 256u);
  EXPECT_EQ(ports[0].byId, "");
}

TEST_F(FakeSysfs, MissingTreesGiveNoPorts) {
  EXPECT_TRUE(SerialPortEnumerator((root_ / "none").string(), (root_ / "none").string())
                  .Enumerate()
                  .empty());
}

}  // namespace
}  // namespace qel
