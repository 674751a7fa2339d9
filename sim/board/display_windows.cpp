/*
 * Draws the simulated board's fixed display windows on demand: each pixel is computed from the
 * window number and its coordinates, with no stored image. EncodeRow packs one row into the byte
 * layout of the window's format. Pixel chooses the picture and, when asked, inverts an 8 x 8
 * cursor block near the bottom left. PutBits packs sub-byte pixels most significant bit first, and
 * Palette hands out tables built once in the constructor.
 */
#include "sim/board/display_windows.h"

#include <cstring>

namespace qel::sim {

namespace {

// XOR mask that flips every bit a pixel of the format holds; the one-byte formats, 8 and 0x82,
// fall to the default 0xFF.
uint32_t InvertMask(uint8_t format) {
  switch (format) {
    case 1:
      return 0x1;
    case 3:
      return 0x7;
    case 4:
      return 0xF;
    case 24:
      return 0xFFFFFF;
    default:
      return 0xFF;
  }
}

// The block sits kCursorBottomMargin rows above the bottom: for a 240-row window the top is 240 -
// 4 - 8 = 228, so it covers rows 228..235 and columns 8..15.
bool InCursor(const WindowInfo& w, int x, int y) {
  const int top = w.height - DisplayWindows::kCursorBottomMargin - DisplayWindows::kCursorSize;
  return x >= DisplayWindows::kCursorX &&
         x < DisplayWindows::kCursorX + DisplayWindows::kCursorSize && y >= top &&
         y < top + DisplayWindows::kCursorSize;
}

// ORs the low `bits` of value into out from bit bitPos on, most significant first; out must be
// zeroed beforehand, as EncodeRow does. Example: value 5 (binary 101) at bitPos 3 sets bits 3 and
// 5, giving 0x14 in out[0].
void PutBits(uint8_t* out, size_t bitPos, uint32_t value, int bits) {
  for (int b = bits - 1; b >= 0; --b, ++bitPos) {
    if ((value >> b) & 1u) out[bitPos / 8] |= static_cast<uint8_t>(0x80u >> (bitPos % 8));
  }
}

}  // namespace

DisplayWindows::DisplayWindows() {
  windows_ = {
      {0, 320, 240, 1},     // test card, black on white
      {1, 240, 64, 3},      // eight colour bars (80 pixels wide)
      {2, 160, 120, 4},     // 16-colour tiles
      {3, 256, 128, 0x82},  // 256-colour cube
      {4, 256, 64, 8},      // grey ramp
      {5, 160, 120, 24},    // red/green gradient on blue
      {6, 320, 240, 8},     // grey diagonal bands, a full screen
  };
  // 16 colours: bit 0 blue, bit 1 green, bit 2 red at 42, bit 3 adds 21 to all.
  for (int i = 0; i < 16; ++i) {
    // Bright adds 21 to each channel, so colour 15 is 63 on all three, the top of the 6-bit range,
    // while colour 7 is 42.
    const uint8_t bright = (i & 8) ? 21 : 0;
    palette16_.push_back(static_cast<uint8_t>(((i & 4) ? 42 : 0) + bright));
    palette16_.push_back(static_cast<uint8_t>(((i & 2) ? 42 : 0) + bright));
    palette16_.push_back(static_cast<uint8_t>(((i & 1) ? 42 : 0) + bright));
  }
  // 256 colours: 3 bits red, 3 bits green, 2 bits blue.
  for (int i = 0; i < 256; ++i) {
    // Red and green (0..7) scaled by 9 and blue (0..3) scaled by 21 each reach 63; index 0xE3
    // gives red 7 * 9 = 63, green 0 and blue 3 * 21 = 63.
    palette256_.push_back(static_cast<uint8_t>((i >> 5) * 9));
    palette256_.push_back(static_cast<uint8_t>(((i >> 2) & 7) * 9));
    palette256_.push_back(static_cast<uint8_t>((i & 3) * 21));
    // Grey entry i is i >> 2 on all three channels, mapping 0..255 onto 0..63.
    for (int c = 0; c < 3; ++c) grey256_.push_back(static_cast<uint8_t>(i >> 2));
  }
}

const WindowInfo* DisplayWindows::Find(uint16_t number) const {
  for (const WindowInfo& w : windows_) {
    if (w.number == number) return &w;
  }
  return nullptr;
}

int DisplayWindows::PixelsPerRow(const WindowInfo& w) {
  // Format 3 reports its width in bits: window 1's 240 gives 80 pixels.
  return w.format == 3 ? w.width / 3 : w.width;
}

size_t DisplayWindows::RowBytes(const WindowInfo& w) {
  switch (w.format) {
    case 1:
      // Format 1 rounds up to whole bytes (320 pixels give 40), format 3 packs 240 bits into
      // exactly 30 bytes, and format 4 rounds an odd width up.
      return (w.width + 7u) / 8u;
    case 3:
      return w.width / 8u;
    case 4:
      return (w.width + 1u) / 2u;
    case 24:
      return w.width * 3u;
    default:
      return w.width;
  }
}

uint32_t DisplayWindows::Pixel(const WindowInfo& w, int x, int y, bool cursor) const {
  uint32_t v = 0;
  const int width = PixelsPerRow(w);
  switch (w.number) {
    case 0: {
      const bool border = x < 2 || x >= width - 2 || y < 2 || y >= w.height - 2;
      const bool grid = x % 40 == 0 || y % 40 == 0;
      // The diagonal scales with the aspect ratio: on 320 x 240, row 120 lights x = 120 * 320 /
      // 240 = 160.
      const bool diagonal = x == y * width / w.height;
      const bool checker = x >= 100 && x < 220 && y >= 80 && y < 160 && ((x / 8 + y / 8) & 1);
      v = (border || grid || diagonal || checker) ? 1 : 0;
      break;
    }
    case 1:
      // Eight equal bars: with 80 pixels, x 0..9 get colour 0 and x 70..79 get colour 7.
      v = static_cast<uint32_t>(x * 8 / width);
      break;
    case 2:
      // Tiles are 10 pixels wide and 30 rows high; each band of 30 rows shifts the colours by 4,
      // wrapping at 16.
      v = static_cast<uint32_t>((x / 10 + (y / 30) * 4) % 16);
      break;
    case 3:
      v = static_cast<uint32_t>(y < w.height / 2 ? x : (x + y) & 0xFF);
      break;
    case 4:
      v = static_cast<uint32_t>(x & 0xFF);
      break;
    case 6:
      v = static_cast<uint32_t>((x + 2 * y) & 0xFF);
      break;
    case 5: {
      // Red rises across the width and green down the height, each reaching 255 at the last pixel;
      // blue stays at 0x80.
      const uint32_t r = static_cast<uint32_t>(x * 255 / (width - 1));
      const uint32_t g = static_cast<uint32_t>(y * 255 / (w.height - 1));
      v = (r << 16) | (g << 8) | 0x80u;
      break;
    }
    default:
      break;
  }
  if (cursor && InCursor(w, x, y)) v ^= InvertMask(w.format);
  return v;
}

size_t DisplayWindows::EncodeRow(const WindowInfo& w, int row, bool cursor, uint8_t* out,
                                 size_t capacity) const {
  const size_t n = RowBytes(w);
  // A row outside the window, or a buffer shorter than RowBytes, gives 0 and leaves out untouched.
  if (row < 0 || row >= w.height || n > capacity) return 0;
  std::memset(out, 0, n);
  const int pixels = PixelsPerRow(w);
  for (int x = 0; x < pixels; ++x) {
    const uint32_t v = Pixel(w, x, row, cursor);
    switch (w.format) {
      case 1:
        PutBits(out, static_cast<size_t>(x), v, 1);
        break;
      case 3:
        PutBits(out, static_cast<size_t>(x) * 3, v, 3);
        break;
      case 4:
        PutBits(out, static_cast<size_t>(x) * 4, v, 4);
        break;
      case 24:
        out[x * 3] = static_cast<uint8_t>(v >> 16);
        out[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
        out[x * 3 + 2] = static_cast<uint8_t>(v);
        break;
      default:
        out[x] = static_cast<uint8_t>(v);
        break;
    }
  }
  return n;
}

const std::vector<uint8_t>& DisplayWindows::Palette(const WindowInfo& w) const {
  switch (w.format) {
    case 4:
      return palette16_;
    case 0x82:
      return palette256_;
    case 8:
      return grey256_;
    default:
      return none_;
  }
}

}  // namespace qel::sim
