#pragma once
// The display windows of the simulated board: a fixed set, one window for
// each pixel format, each with a deterministic picture (see
// docs/simulated-board.md for the pictures).
//
// Row layouts, as the board sends them:
//   format 1     1 bit per pixel, most significant bit first; width pixels
//   format 3     3 bits per pixel (red, green, blue bits), most significant bit
//                first; the reported width counts bits, so a row holds
//                width / 3 pixels in width / 8 bytes
//   format 4     4 bits per pixel, high nibble first; width pixels
//   format 8     1 byte per pixel (a grey level)
//   format 24    3 bytes per pixel: red, green, blue
//   format 0x82  1 byte per pixel (palette index)
// Palettes are 3 bytes per entry (red, green, blue) with 6-bit values.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::sim {

struct WindowInfo {
  uint16_t number = 0;
  uint16_t width = 0;  // as reported (bits per row for format 3)
  uint16_t height = 0;
  uint8_t format = 0;
};

class DisplayWindows {
 public:
  // The cursor: an inverted block of 8 x 8 pixels, drawn when asked.
  static constexpr int kCursorX = 8;
  static constexpr int kCursorSize = 8;
  static constexpr int kCursorBottomMargin = 4;  // rows left below the block

  DisplayWindows();

  const std::vector<WindowInfo>& All() const { return windows_; }
  // The window with that number, or nullptr.
  const WindowInfo* Find(uint16_t number) const;

  // Pixels in one row, and bytes the board sends for one row.
  static int PixelsPerRow(const WindowInfo& w);
  static size_t RowBytes(const WindowInfo& w);

  // The pixel value at (x, y): a palette index, a grey level, or 0xRRGGBB for
  // format 24. The cursor block is inverted when `cursor` is set.
  uint32_t Pixel(const WindowInfo& w, int x, int y, bool cursor) const;

  // Writes row `row` of the window into `out` (RowBytes(w) bytes, which must
  // fit in `capacity`). Returns the number of bytes, 0 when the row does not
  // exist or does not fit.
  size_t EncodeRow(const WindowInfo& w, int row, bool cursor, uint8_t* out, size_t capacity) const;

  // The window's palette (may be empty: formats 1, 3 and 24 have none).
  const std::vector<uint8_t>& Palette(const WindowInfo& w) const;

 private:
  std::vector<WindowInfo> windows_;
  std::vector<uint8_t> palette16_;
  std::vector<uint8_t> palette256_;
  std::vector<uint8_t> grey256_;
  std::vector<uint8_t> none_;
};

}  // namespace qel::sim
