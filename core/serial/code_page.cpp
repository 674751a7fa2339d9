#include "core/serial/code_page.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qel::cp {
namespace {

// Code page 437, bytes 0x80..0xFF. Bytes below 0x80 are ASCII (0x00..0x1F and
// 0x7F as control codes).
constexpr char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Windows-1252, bytes 0x80..0x9F; 0xA0..0xFF are Latin-1. The five bytes the
// code page leaves unassigned map to the C1 control of the same value.
constexpr char16_t kAnsi80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Best fit for characters that have no form in the target code page, tried
// after the exact mapping fails. Each character maps to a stand-in that is
// looked up exactly in the target (so 'ä' stays 'ä' in code page 437 but a
// letter missing there, like 'Ã', becomes its base letter 'A'):
//  - Latin letters with diacritics (U+00C0..U+017F) -> the base letter;
//  - dashes -> '-', single quotes -> '\'', double quotes -> '"',
//    guillemets -> '<' / '>', spacing accents -> their ASCII forms,
//    no-break and typographic spaces -> ' ', the bullet -> the middle dot;
//  - ligatures and letters with no base (Æ, Œ, Þ, ß in Windows-1252 already
//    exists) are not guessed at: they give '?'.
// Latin-1 Supplement and Latin Extended-A base letters, '\0' for none.
constexpr char kLatinBase[0x180 - 0xC0 + 1] =
    "AAAAAA\0CEEEEIIII"    // C0..CF (C6 Æ has no base)
    "DNOOOOOxOUUUUY\0s"    // D0..DF (D7 × -> x, DE Þ none, DF ß -> s)
    "aaaaaa\0ceeeeiiii"    // E0..EF
    "dnooooo\0ouuuuy\0y"   // F0..FF (F7 ÷ none, FE þ none)
    "AaAaAaCcCcCcCcDd"     // 100..10F
    "DdEeEeEeEeEeGgGg"     // 110..11F
    "GgGgHhHhIiIiIiIi"     // 120..12F
    "Ii\0\0JjKk\0LlLlLlL"  // 130..13F (Ĳ ĳ ĸ none)
    "lLlNnNnNnn\0\0OoOo"   // 140..14F (Ŋ ŋ none)
    "Oo\0\0RrRrRrSsSsSs"   // 150..15F (Œ œ none)
    "SsTtTtTtUuUuUuUu"     // 160..16F
    "UuUuWwYyYZzZzZzs";    // 170..17F

constexpr std::pair<char16_t, char16_t> kStandIns[] = {
    {0x00A0, ' '},  {0x00A6, '|'},  {0x00A8, '"'},    {0x00A9, 'c'},  {0x00AD, '-'}, {0x00AE, 'r'},
    {0x00AF, '-'},  {0x00B2, '2'},  {0x00B3, '3'},    {0x00B4, '\''}, {0x00B7, '.'}, {0x00B8, ','},
    {0x00B9, '1'},  {0x02C6, '^'},  {0x02DC, '~'},    {0x2002, ' '},  {0x2003, ' '}, {0x2009, ' '},
    {0x2010, '-'},  {0x2011, '-'},  {0x2012, '-'},    {0x2013, '-'},  {0x2014, '-'}, {0x2015, '-'},
    {0x2018, '\''}, {0x2019, '\''}, {0x201A, '\''},   {0x201B, '\''}, {0x201C, '"'}, {0x201D, '"'},
    {0x201E, '"'},  {0x201F, '"'},  {0x2022, 0x00B7}, {0x2032, '\''}, {0x2033, '"'}, {0x2039, '<'},
    {0x203A, '>'},  {0x2212, '-'},  {0x2219, 0x00B7}, {0x2044, '/'},
};

char32_t StandIn(char32_t c) {
  if (c >= 0xC0 && c < 0x180) return static_cast<unsigned char>(kLatinBase[c - 0xC0]);
  for (const auto& [from, to] : kStandIns) {
    if (from == c) return to;
  }
  return 0;
}

// The reverse of a code page: Latin-1 characters by index, the rest sorted.
struct Reverse {
  std::array<int16_t, 256> latin1;  // byte, or -1 when not in the code page
  std::array<std::pair<char16_t, uint8_t>, 128> others{};
  size_t otherCount = 0;

  explicit Reverse(char32_t (*decode)(uint8_t)) {
    latin1.fill(-1);
    for (int b = 0; b < 256; ++b) {
      char32_t c = decode(static_cast<uint8_t>(b));
      if (c < 256) {
        latin1[c] = static_cast<int16_t>(b);
      } else {
        others[otherCount++] = {static_cast<char16_t>(c), static_cast<uint8_t>(b)};
      }
    }
    std::sort(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(otherCount));
  }

  int Exact(char32_t c) const {
    if (c < 256) return latin1[c];
    if (c > 0xFFFF) return -1;
    auto end = others.begin() + static_cast<std::ptrdiff_t>(otherCount);
    auto it = std::lower_bound(others.begin(), end,
                               std::pair<char16_t, uint8_t>{static_cast<char16_t>(c), 0});
    return (it != end && it->first == c) ? it->second : -1;
  }

  uint8_t Map(char32_t c) const {
    int b = Exact(c);
    if (b >= 0) return static_cast<uint8_t>(b);
    char32_t standIn = StandIn(c);
    if (standIn != 0) {
      b = Exact(standIn);
      if (b >= 0) return static_cast<uint8_t>(b);
    }
    return '?';
  }
};

const Reverse& OemReverse() {
  static const Reverse table(&OemToUnicode);
  return table;
}

const Reverse& AnsiReverse() {
  static const Reverse table(&AnsiToUnicode);
  return table;
}

}  // namespace

char32_t OemToUnicode(uint8_t byte) {
  return byte < 0x80 ? byte : kOemHigh[byte - 0x80];
}

char32_t AnsiToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kAnsi80[byte - 0x80];
  return byte;
}

uint8_t UnicodeToOem(char32_t c) {
  return OemReverse().Map(c);
}
uint8_t UnicodeToAnsi(char32_t c) {
  return AnsiReverse().Map(c);
}

void AnsiToOem(uint8_t* data, size_t length) {
  const Reverse& oem = OemReverse();
  for (size_t i = 0; i < length; ++i) data[i] = oem.Map(AnsiToUnicode(data[i]));
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t NextUtf8(std::string_view text, size_t* pos) {
  size_t i = *pos;
  auto lead = static_cast<unsigned char>(text[i]);
  size_t extra;
  char32_t c;
  char32_t minimum;
  if (lead < 0x80) {
    *pos = i + 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    *pos = i + 1;
    return 0xFFFD;
  }
  if (text.size() - i - 1 < extra) {
    *pos = i + 1;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      *pos = i + 1;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *pos = i + 1;
    return 0xFFFD;
  }
  *pos = i + 1 + extra;
  return c;
}

}  // namespace qel::cp
