#include "core/terminal/display_path.h"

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
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = batch[i];
    if (b <= 0x07) {
      const char marker[3] = {'<', static_cast<char>('0' + b), '>'};
      out->append(marker, sizeof marker);
    } else {
      cp::AppendUtf8(*out, cp::OemToUnicode(b));
    }
  }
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
  for (size_t i = 0; i < displayText.size(); ++i) {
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
