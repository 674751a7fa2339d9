#include "core/terminal/display_path.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/serial/code_page.h"

namespace qel {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Drops the last UTF-8 character of a string that holds at least one.
void PopCharacter(std::string& s) {
  while (!s.empty() && IsContinuation(s.back())) s.pop_back();
  if (!s.empty()) s.pop_back();
}

// The text of every byte in the text view: markers for 0x00..0x07, code
// page 437 as UTF-8 for the rest. Built once, so a batch is table lookups.
struct ByteText {
  uint8_t length;
  char bytes[3];
};

const std::array<ByteText, 256>& TextTable() {
  static const std::array<ByteText, 256> table = [] {
    std::array<ByteText, 256> t{};
    for (int b = 0; b < 256; ++b) {
      std::string text;
      if (b <= 0x07) {
        text = {'<', static_cast<char>('0' + b), '>'};
      } else {
        cp::AppendUtf8(text, cp::OemToUnicode(static_cast<uint8_t>(b)));
      }
      t[b].length = static_cast<uint8_t>(text.size());  // 1 to 3: all in the BMP
      std::copy(text.begin(), text.end(), t[b].bytes);
    }
    return t;
  }();
  return table;
}

// Appends `text` with its line feeds dropped and every carriage return made
// CR LF; the text between them is copied as blocks.
void AppendLineEnds(std::string_view text, std::string* out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto next = [end](const char* from, char c) {
    const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
  };
  const char* cr = next(p, '\r');
  const char* lf = next(p, '\n');
  while (p < end) {
    const char* stop = std::min(cr, lf);
    out->append(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    if (stop == cr) {
      out->append("\r\n", 2);
      cr = next(stop + 1, '\r');
    } else {
      lf = next(stop + 1, '\n');
    }
    p = stop + 1;
  }
}

}  // namespace

void DisplayText(const uint8_t* batch, size_t length, bool binary, std::string* out) {
  out->clear();
  if (binary) {
    for (size_t i = 0; i < length; ++i) {
      const char item[5] = {'0', 'x', kHex[batch[i] >> 4], kHex[batch[i] & 0x0F], ','};
      out->append(item, sizeof item);
    }
    return;
  }
  const std::array<ByteText, 256>& table = TextTable();
  out->resize(length * 3);  // the longest text of a byte
  char* p = out->data();
  for (size_t i = 0; i < length; ++i) {
    const ByteText& t = table[batch[i]];
    std::memcpy(p, t.bytes, 3);  // copying all three keeps the loop branch-free
    p += t.length;
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

void PlanAppend(std::string_view displayText, bool binary, size_t screenLength, AppendPlan* out) {
  out->trimFront = 0;
  out->erase = 0;
  std::string& text = out->text;
  text.clear();
  size_t onScreen = screenLength;
  if (onScreen >= kTrimAt) {
    out->trimFront = kTrimDrop;
    onScreen -= kTrimDrop;
  }
  if (binary) {
    text.assign(displayText);
    return;
  }

  // Backspaces: each takes the character before it, or, with nothing before
  // it in this text, one character already on screen.
  size_t eraseCount = 0;
  const size_t firstBackspace = displayText.find('\b');
  if (firstBackspace == std::string_view::npos) {
    AppendLineEnds(displayText, &text);
    return;
  }
  text.assign(displayText.substr(0, firstBackspace));
  for (size_t i = text.size(); i < displayText.size(); ++i) {
    const char c = displayText[i];
    if (c != '\b') {
      text += c;
    } else if (!text.empty()) {
      PopCharacter(text);
    } else {
      ++eraseCount;
    }
  }
  out->erase = eraseCount < onScreen ? eraseCount : onScreen;

  // Line feeds go; every carriage return becomes CR LF. First compact the
  // line feeds away, then widen from the back so nothing unread is
  // overwritten.
  size_t kept = 0;
  size_t returns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') continue;
    if (text[i] == '\r') ++returns;
    text[kept++] = text[i];
  }
  const size_t finalSize = kept + returns;
  text.resize(finalSize);
  size_t write = finalSize;
  for (size_t read = kept; read-- > 0 && write != read + 1;) {
    if (text[read] == '\r') text[--write] = '\n';
    text[--write] = text[read];
  }
}

}  // namespace qel
