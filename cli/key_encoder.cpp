/*
 * Turns typed UTF-8 into the bytes sent to the board and a local echo of them. Encode puts any
 * bytes held from the last call in front, keeps a trailing incomplete UTF-8 sequence back in
 * carry_, and passes each whole character to Put, which appends the wire byte and its echo.
 * Because carry_ links the calls, they must come in typing order. ParseMaps stands apart and only
 * fills a KeyMaps from text.
 */
#include "cli/key_encoder.h"

#include <cstdio>

#include "core/serial/code_page.h"

namespace qel::cli {
namespace {

// Length of the part of `s` that ends on a whole UTF-8 character.
size_t CompletePrefix(std::string_view s) {
  size_t back = 0;
  while (back < 3 && back < s.size() &&
         (static_cast<unsigned char>(s[s.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  // Empty input, or nothing but up to three continuation bytes, has no lead byte to wait for, so
  // all of it counts as whole.
  if (back == s.size()) return s.size();
  const auto lead = static_cast<unsigned char>(s[s.size() - 1 - back]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Example: "a\xE2\x82" gives back 1 and lead 0xE2, which needs 3 bytes; 2 < 3, so 1 is returned
  // and the two bytes wait.
  return back + 1 < need ? s.size() - 1 - back : s.size();
}

}  // namespace

void KeyEncoder::Encode(std::string_view typed, bool binaryEcho, std::string* wire,
                        std::string* echo) {
  std::string_view text = typed;
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(typed);
    text = joined;
  }
  const size_t whole = CompletePrefix(text);
  std::string rest(text.substr(whole));
  text = text.substr(0, whole);
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = cp::NextUtf8(text, &pos);
    if (c == 0) continue;  // a zero character sends nothing
    // Lf sends only '\n', Cr only '\r', and CrLf both, in that order.
    if (c == U'\r') {
      if (maps_.enter != Enter::Lf) Put(c, '\r', binaryEcho, wire, echo);
      if (maps_.enter != Enter::Cr) Put(c, '\n', binaryEcho, wire, echo);
      continue;
    }
    if (c == 0x7F && maps_.deleteAsBackspace) {
      Put(U'\b', '\b', binaryEcho, wire, echo);
      continue;
    }
    Put(c, cp::UnicodeToAnsi(c), binaryEcho, wire, echo);
  }
  carry_ = std::move(rest);
}

void KeyEncoder::Put(char32_t typed, uint8_t byte, bool binaryEcho, std::string* wire,
                     std::string* echo) {
  wire->push_back(static_cast<char>(byte));
  if (echo == nullptr) return;
  if (binaryEcho) {
    char item[8];
    std::snprintf(item, sizeof item, "0x%02X,", byte);
    echo->append(item);
    return;
  }
  switch (byte) {
    case '\n':
      echo->append("<LF>\n");
      return;
    case '\r':
      echo->push_back('\n');
      return;
    case 0x1B:
      echo->append("<ESC>");
      return;
    case '\b':
      echo->push_back('\b');
      return;
    case '\t':
      echo->push_back('\t');
      return;
    default:
      break;
  }
  // The echo appends the typed character as UTF-8, not the byte sent on the wire.
  if (typed < 0x20 || typed == 0x7F) return;  // no glyph for other control keys
  cp::AppendUtf8(*echo, typed);
}

// Parses into a local copy, so *maps stays unchanged on error. A later Enter map overrides an
// earlier one: "cr,lf" gives Lf.
bool KeyEncoder::ParseMaps(std::string_view text, Maps* maps, std::string* error) {
  Maps parsed;
  size_t start = 0;
  // The <= test also checks an empty last item, so empty text or a trailing comma is refused as
  // the unknown map ''.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    if (name == "crlf") {
      parsed.enter = Enter::CrLf;
    } else if (name == "cr") {
      parsed.enter = Enter::Cr;
    } else if (name == "lf") {
      parsed.enter = Enter::Lf;
    } else if (name == "delbs") {
      parsed.deleteAsBackspace = true;
    } else {
      *error = "unknown map '" + std::string(name) + "' (known: crlf, cr, lf, delbs)";
      return false;
    }
    start = end + 1;
  }
  *maps = parsed;
  return true;
}

}  // namespace qel::cli
