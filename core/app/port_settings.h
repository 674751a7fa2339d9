#pragma once
// The port settings string, "baud,parity,data bits,stop bits", as the
// platform's own settings parser accepts it: "9600,n,8,1", "115200,E,7,2",
// "19200,N,8,1.5", with spaces and in either case; an optional "COMn:" in
// front, the two-digit speeds of the mode syntax ("96" for 9600), a fifth
// handshake letter "x" or "p" (left to the flow-control choice), and the
// keyword form "baud=9600 parity=N data=8 stop=1" (with the switches to=,
// xon=, odsr=, octs=, dtr=, rts=, idsr= accepted and left to the flow-control
// choice). A field that the string does not give keeps the port's value.

#include <optional>
#include <string_view>

namespace qel {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct PortSettings {
  std::optional<int> baud;
  std::optional<Parity> parity;
  std::optional<int> dataBits;  // 5..8
  std::optional<StopBits> stopBits;
};

// Parses a settings string. Returns false when the string is rejected; the
// fields parsed before the fault are left in *out, as the platform parser
// leaves them in its control block.
bool ParsePortSettings(std::string_view text, PortSettings* out);

}  // namespace qel
