/*
 * Keeps the sysfs and device roots that Enumerate walks, and turns a found port's fields into one
 * line for a list.
 */
#include "core/serial/serial_port_enumerator.h"

#include <utility>

namespace qel {

SerialPortEnumerator::SerialPortEnumerator(std::string sysRoot, std::string devRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

std::string SerialPortInfo::Describe() const {
  std::string details;
  auto add = [&details](const std::string& part) {
    if (part.empty()) return;
    if (!details.empty()) details += ", ";
    details += part;
  };
  std::string usb = manufacturer;
  if (!vendorId.empty() || !productId.empty()) {
    // With manufacturer "FTDI", vendorId "0403" and productId "6001" this gives "FTDI 0403:6001";
    // one empty id still leaves its colon.
    usb += (usb.empty() ? "" : " ") + vendorId + ":" + productId;
  }
  add(usb);
  if (!serialNumber.empty()) add("serial " + serialNumber);
  add(driver);
  // A product name wins; otherwise a vendor id alone marks a USB adapter, and anything else is a
  // plain serial port.
  std::string name =
      product.empty() ? (vendorId.empty() ? "serial port" : "USB serial adapter") : product;
  return details.empty() ? name : name + " (" + details + ")";
}

}  // namespace qel
