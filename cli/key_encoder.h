#pragma once
// Typed keys as the terminal window sends them: UTF-8 input becomes
// Windows-1252 (best fit; the channel's text write turns it into code page
// 437 when "Send ANSI Chars" is on), Enter (CR) goes out as a line feed, a
// zero character sends nothing. Maps change what Enter and Delete send, as
// the usual command-line terminals offer:
//   crlf   Enter sends CR LF        cr     Enter sends CR
//   lf     Enter sends LF (default) delbs  Delete (0x7F) goes out as Backspace
//
// The local echo of the sent keys follows the terminal window: "<LF>" and a
// line break for a line feed, "<ESC>" for escape, a backspace erases, other
// control characters show nothing, and with binary output every byte shows
// as "0x%02X,". The echo text uses '\n' for a line break and '\b' for one
// character to erase.

#include <string>
#include <string_view>

namespace qel::cli {

// What the maps change in the keys sent.
struct KeyMaps {
  enum class Enter { Lf, Cr, CrLf };
  Enter enter = Enter::Lf;
  bool deleteAsBackspace = false;
};

class KeyEncoder {
 public:
  using Maps = KeyMaps;
  using Enter = KeyMaps::Enter;

  explicit KeyEncoder(Maps maps = {}) : maps_(maps) {}

  // Encodes typed bytes: *wire gets the bytes for the channel's text write,
  // *echo (when not null) the local echo. An incomplete UTF-8 sequence at
  // the end waits for the next call.
  void Encode(std::string_view typed, bool binaryEcho, std::string* wire, std::string* echo);

  // Parses a comma-separated list of maps ("crlf,delbs"); false with *error
  // naming the unknown map.
  static bool ParseMaps(std::string_view text, Maps* maps, std::string* error);

 private:
  void Put(char32_t typed, uint8_t byte, bool binaryEcho, std::string* wire, std::string* echo);

  Maps maps_;
  std::string carry_;
};

}  // namespace qel::cli
