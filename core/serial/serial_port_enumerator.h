#pragma once
// The serial ports the system has, without opening any of them (opening a
// port raises its modem lines).
//
// On Linux every tty in sysfs with a device behind it: the kernel's driver,
// and for USB adapters the ids, serial number and names the USB device
// reports, plus the stable link in /dev/serial/by-id that names it. The
// placeholder ttyS nodes of a PC without a UART (type 0) are left out. On
// Windows the ports of the registry's serial map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), the kernel device name as driver.

#include <string>
#include <vector>

namespace qel {

struct SerialPortInfo {
  std::string path;      // "/dev/ttyUSB0" or "COM3"
  std::string driver;    // "ftdi_sio", "cdc_acm", "serial8250", "\Device\Serial0"
  std::string vendorId;  // USB ids as four hex digits, empty for other ports
  std::string productId;
  std::string serialNumber;  // as the USB device reports them, or empty
  std::string manufacturer;
  std::string product;
  std::string byId;  // "/dev/serial/by-id/usb-FTDI_..." or empty

  // One line for a list: "FT232R USB UART (FTDI 0403:6001, serial A5, ftdi_sio)".
  std::string Describe() const;
};

class SerialPortEnumerator {
 public:
  // The roots are "/sys" and "/dev" except in tests; Windows ignores them.
  explicit SerialPortEnumerator(std::string sysRoot = "/sys", std::string devRoot = "/dev");

  // Sorted by path, "ttyS2" before "ttyS10".
  std::vector<SerialPortInfo> Enumerate() const;

 private:
  std::string sysRoot_;
  std::string devRoot_;
};

}  // namespace qel
