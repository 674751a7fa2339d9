/*
 * Parses a port settings string into PortSettings: ParsePortSettings strips an optional COM
 * prefix, then picks the keyword form when the text holds '=' and the positional form otherwise.
 * Both forms hand each field to the same value parsers, and a field is written only once its value
 * parses, so a rejected string leaves the fields parsed before it in *out.
 */
#include "core/app/port_settings.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "core/app/ascii_text.h"

namespace qel {
namespace {

// Only space and tab separate items, as in TrimBlanks.
bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

bool ParseBaud(std::string_view text, int* baud) {
  if (text.empty()) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps value below INT_MAX * 10 + 9, which fits a long long;
    // '99999999999' is refused at its tenth digit.
    if (value > INT_MAX) return false;
  }
  // The two-digit abbreviations of the mode syntax.
  struct Short {
    std::string_view text;
    int baud;
  };
  static constexpr Short kShort[] = {{"11", 110},  {"15", 150},  {"30", 300},
                                     {"60", 600},  {"12", 1200}, {"24", 2400},
                                     {"48", 4800}, {"96", 9600}, {"19", 19200}};
  // The table is checked only after the digit check, so '96' gives 9600 while '10', not in it,
  // gives 10 baud.
  for (const Short& s : kShort) {
    if (text == s.text) {
      *baud = s.baud;
      return true;
    }
  }
  // Zero, also written '00', is refused.
  if (value < 1) return false;
  *baud = static_cast<int>(value);
  return true;
}

bool ParseParity(std::string_view text, Parity* parity) {
  if (text.size() != 1) return false;
  // Case does not matter: 'E' and 'e' both give Even.
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'n':
      *parity = Parity::None;
      return true;
    case 'o':
      *parity = Parity::Odd;
      return true;
    case 'e':
      *parity = Parity::Even;
      return true;
    case 'm':
      *parity = Parity::Mark;
      return true;
    case 's':
      *parity = Parity::Space;
      return true;
    default:
      return false;
  }
}

bool ParseDataBits(std::string_view text, int* bits) {
  // Only a single digit 5 to 8 passes, so '08' is refused.
  if (text.size() != 1 || text[0] < '5' || text[0] > '8') return false;
  *bits = text[0] - '0';
  return true;
}

bool ParseStopBits(std::string_view text, StopBits* stop) {
  if (text == "1") {
    *stop = StopBits::One;
  } else if (text == "1.5") {
    *stop = StopBits::OneAndHalf;
  } else if (text == "2") {
    *stop = StopBits::Two;
  } else {
    return false;
  }
  return true;
}

// "on"/"off" and, for the modem lines, "hs" (handshake) and "tg" (toggle):
// accepted and left to the flow-control choice, which decides the handshake.
bool IsSwitchValue(std::string_view value, bool modemLine) {
  return EqualsNoCase(value, "on") || EqualsNoCase(value, "off") ||
         (modemLine && (EqualsNoCase(value, "hs") || EqualsNoCase(value, "tg")));
}

// One "key=value" item of the keyword form.
bool ParseKeyword(std::string_view item, PortSettings* out) {
  size_t eq = item.find('=');
  // An item without '=', such as 'baud', rejects the whole string.
  if (eq == std::string_view::npos) return false;
  std::string_view key = item.substr(0, eq);
  std::string_view value = item.substr(eq + 1);
  if (EqualsNoCase(key, "baud")) {
    int baud = 0;
    if (!ParseBaud(value, &baud)) return false;
    out->baud = baud;
  } else if (EqualsNoCase(key, "parity")) {
    Parity parity{};
    if (!ParseParity(value, &parity)) return false;
    out->parity = parity;
  } else if (EqualsNoCase(key, "data")) {
    int bits = 0;
    if (!ParseDataBits(value, &bits)) return false;
    out->dataBits = bits;
  } else if (EqualsNoCase(key, "stop")) {
    StopBits stop{};
    if (!ParseStopBits(value, &stop)) return false;
    out->stopBits = stop;
  } else if (EqualsNoCase(key, "to") || EqualsNoCase(key, "xon") || EqualsNoCase(key, "odsr") ||
             EqualsNoCase(key, "octs") || EqualsNoCase(key, "idsr")) {
    // Switches are checked and return at once, leaving *out untouched.
    return IsSwitchValue(value, false);
  } else if (EqualsNoCase(key, "dtr") || EqualsNoCase(key, "rts")) {
    return IsSwitchValue(value, true);
  } else {
    return false;
  }
  return true;
}

bool ParseKeywordForm(std::string_view text, PortSettings* out) {
  // Each pass cuts one blank-separated item off the front; 'baud=9600  parity=N' fills baud, then
  // parity, and ends when only blanks remain.
  while (true) {
    text = TrimBlanks(text);
    if (text.empty()) return true;
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    if (!ParseKeyword(text.substr(0, end), out)) return false;
    text.remove_prefix(end);
  }
}

// "baud,parity,data,stop[,x|p]"; an empty field keeps the current value.
bool ParsePositionalForm(std::string_view text, PortSettings* out) {
  // field counts commas: in '9600,,8,1' field 1 is empty and keeps the port's parity.
  for (int field = 0;; ++field) {
    size_t comma = text.find(',');
    std::string_view item = TrimBlanks(text.substr(0, comma));
    if (!item.empty()) {
      bool ok = false;
      switch (field) {
        case 0: {
          int baud = 0;
          ok = ParseBaud(item, &baud);
          if (ok) out->baud = baud;
          break;
        }
        case 1: {
          Parity parity{};
          ok = ParseParity(item, &parity);
          if (ok) out->parity = parity;
          break;
        }
        case 2: {
          int bits = 0;
          ok = ParseDataBits(item, &bits);
          if (ok) out->dataBits = bits;
          break;
        }
        case 3: {
          StopBits stop{};
          ok = ParseStopBits(item, &stop);
          if (ok) out->stopBits = stop;
          break;
        }
        case 4:
          // Handshake letter (Xon/Xoff or hardware); the flow-control choice
          // decides the handshake, so it is accepted and not applied.
          ok = EqualsNoCase(item, "x") || EqualsNoCase(item, "p");
          break;
        default:
          // A sixth non-empty field is refused, but an empty one, such as after the trailing comma
          // of '9600,n,8,1,x,', passes.
          ok = false;
      }
      if (!ok) return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

bool ParsePortSettings(std::string_view text, PortSettings* out) {
  text = TrimBlanks(text);
  // An optional device prefix, "COM1:" or "COM1".
  if (text.size() >= 3 && EqualsNoCase(text.substr(0, 3), "com")) {
    size_t i = 3;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // 'COM' or 'COMX' without a port number rejects the string.
    if (i == 3) return false;
    if (i < text.size() && text[i] == ':') ++i;
    text = TrimBlanks(text.substr(i));
  }
  // A prefix alone, such as 'COM1:', is rejected.
  if (text.empty()) return false;
  // One '=' anywhere selects the keyword form, so '9600,n,8,1 baud=1' is parsed, and refused, as
  // keywords.
  if (text.find('=') != std::string_view::npos) return ParseKeywordForm(text, out);
  return ParsePositionalForm(text, out);
}

}  // namespace qel
