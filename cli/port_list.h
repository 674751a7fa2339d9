#pragma once
// The serial ports the command line can offer: the system's serial ports
// (with driver, USB ids and names, and the stable /dev/serial/by-id name),
// the devices the profile's [Ports] section maps COM numbers to, and the
// simulated board "demo".

#include <string>
#include <vector>

namespace qel {
class CQELCOMM;
class SerialPortEnumerator;
}  // namespace qel

namespace qel::cli {

struct PortEntry {
  std::string path;
  std::string description;
  std::string comNames;  // "COM1" or "COM2,COM3"; empty when no COM number maps here
};

class PortList {
 public:
  // `comm` gives the device of each COM number (its DevicePath).
  static std::vector<PortEntry> Collect(CQELCOMM& comm, const SerialPortEnumerator& system);
  // One line per port: path, COM names ("-" when none), description.
  static std::string Format(const std::vector<PortEntry>& ports);

  static constexpr int kComNumbers = 7;
};

}  // namespace qel::cli
