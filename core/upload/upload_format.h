#pragma once
// How each window format of the board becomes a bitmap: bits per pixel,
// bitmap width, colour table, and how a row the board sent is laid into the
// bitmap row. Pure functions over buffers; every write is bounded by the
// row's stride and every read by the bytes given.
//
//   format  bits  colour table                     rows
//   1       1     2 fixed (white/black, invertible) stored as sent
//   3       4     16 fixed (8 colours, 8 unused)    3-bit pixels converted,
//                                                   width / 3 pixels
//   4       4     16 from the board's palette       stored as sent
//   8       8     256-step grey ramp                stored as sent
//   24      24    none                              red, green, blue per
//                                                   pixel, stored as blue,
//                                                   green, red
//   0x82    8     256 from the board's palette      stored as sent

#include <cstddef>
#include <cstdint>

namespace qel {

class UploadFormat {
 public:
  static constexpr int kMono = 1;
  static constexpr int kEightColours = 3;
  static constexpr int kSixteenColours = 4;
  static constexpr int kGrey = 8;
  static constexpr int kTrueColour = 24;
  static constexpr int kPaletted = 0x82;
  static constexpr size_t kTableBytes = 256 * 4;

  // The layout of a window of this format and reported width; Known() is
  // false for a format code the board should not send.
  UploadFormat(int format, int reportedWidth);

  bool Known() const { return bitCount_ != 0; }
  int Format() const { return format_; }
  int BitCount() const { return bitCount_; }
  // Width of the bitmap in pixels (a third of the reported width for 3).
  int BitmapWidth() const { return width_; }
  // Entries of the board's palette the table takes (0: no palette request).
  int PaletteEntries() const;
  // Rows that fail are asked again (1, 4, 0x82) rather than reported and
  // skipped (3, 8, 24).
  bool RetriesRows() const;
  // The row comes straight into the bitmap row (no scratch buffer).
  bool RowsInPlace() const { return RetriesRows(); }

  // Fills `table` (kTableBytes, blue, green, red, 0 per entry) with the fixed
  // colours of this format; formats with a palette are left to
  // FillFromPalette, 24 has none.
  void FillFixedColours(bool invert, uint8_t* table) const;
  // The board's palette (red, green, blue per entry, `paletteBytes` of it
  // received), scaled, into the first PaletteEntries() entries of `table`.
  // Entries the board did not send are black.
  void FillFromPalette(const uint8_t* palette, size_t paletteBytes, int scaling,
                       uint8_t* table) const;

  // Lays a row the board sent (`length` bytes) into the bitmap row of
  // `stride` bytes, for the formats that need it (3, 8, 24).
  void LayRow(const uint8_t* sent, size_t length, uint8_t* row, size_t stride) const;

  // One colour value scaled by the "Palette" setting: 0 unchanged, 1 times
  // two, 2 times four, the freed low bits filled when the bit above them is
  // set (63 gives 255 at 2, 127 gives 255 at 1).
  static uint8_t ScaleValue(uint8_t value, int scaling);

 private:
  int format_;
  int reportedWidth_;
  int bitCount_ = 0;
  int width_ = 0;
};

}  // namespace qel
