/*
 * Turns a board window format code into bitmap parameters, colour tables and bitmap rows. The
 * constructor sets bitCount_ and width_. An unknown code leaves bitCount_ at 0, and LayRow then
 * only copies bytes. The table fillers zero all 256 four-byte entries first, then write blue,
 * green, red per entry. LayRow converts the 3-bit format, swaps bytes for 24-bit, and copies the
 * rest as they are.
 */
#include "core/upload/upload_format.h"

#include <algorithm>
#include <cstring>

namespace qel {

UploadFormat::UploadFormat(int format, int reportedWidth)
    : format_(format), reportedWidth_(reportedWidth), width_(reportedWidth) {
  switch (format) {
    case kMono:
      bitCount_ = 1;
      break;
    case kEightColours:
      bitCount_ = 4;
      // A reported width of 96 gives a 32-pixel bitmap.
      width_ = reportedWidth / 3;
      break;
    case kSixteenColours:
      bitCount_ = 4;
      break;
    case kGrey:
    case kPaletted:
      bitCount_ = 8;
      break;
    case kTrueColour:
      bitCount_ = 24;
      break;
    default:
      break;
  }
}

int UploadFormat::PaletteEntries() const {
  if (format_ == kSixteenColours) return 16;
  if (format_ == kPaletted) return 256;
  return 0;
}

bool UploadFormat::RetriesRows() const {
  return format_ == kMono || format_ == kSixteenColours || format_ == kPaletted;
}

uint8_t UploadFormat::ScaleValue(uint8_t value, int scaling) {
  // Any scaling outside 0..2 is treated as 2.
  if (scaling < 0 || scaling > 2) scaling = 2;
  const unsigned m = 1u << scaling;
  // Bits shifted past eight are lost: 200 at scaling 2 gives 800 & 0xFF = 32.
  unsigned v = (value * m) & 0xFFu;
  // 63 at scaling 2: 252 has bit 2 set, so the low two bits are filled, giving 255. 32 gives 128,
  // which stays 128.
  if (v & (1u << scaling)) v |= m - 1;
  return static_cast<uint8_t>(v);
}

void UploadFormat::FillFixedColours(bool invert, uint8_t* table) const {
  std::memset(table, 0, kTableBytes);
  if (format_ == kMono) {
    // Without invert, entry 0 is white and entry 1 is black.
    const uint8_t first = invert ? 0 : 255;
    std::memset(table, first, 3);
    std::memset(table + 4, 255 - first, 3);
  } else if (format_ == kEightColours) {
    for (int i = 0; i < 8; ++i) {
      uint8_t* e = table + 4 * i;
      e[0] = (i & 1) ? 255 : 0;  // blue
      e[1] = (i & 2) ? 255 : 0;  // green
      e[2] = (i & 4) ? 255 : 0;  // red
    }
  } else if (format_ == kGrey) {
    for (int i = 0; i < 256; ++i) std::memset(table + 4 * i, i, 3);
  }
}

void UploadFormat::FillFromPalette(const uint8_t* palette, size_t paletteBytes, int scaling,
                                   uint8_t* table) const {
  std::memset(table, 0, kTableBytes);
  // Only whole red-green-blue triples count, and a null palette gives none.
  const size_t entries =
      std::min(static_cast<size_t>(PaletteEntries()), palette ? paletteBytes / 3 : 0);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* c = palette + 3 * i;
    uint8_t* e = table + 4 * i;
    // The board sends red first; the table stores blue first.
    e[0] = ScaleValue(c[2], scaling);
    e[1] = ScaleValue(c[1], scaling);
    e[2] = ScaleValue(c[0], scaling);
  }
}

void UploadFormat::LayRow(const uint8_t* sent, size_t length, uint8_t* row, size_t stride) const {
  switch (format_) {
    case kEightColours: {
      // Eight 3-bit pixels (red, green, blue bits, first pixel in the top
      // bits) in every three bytes become four bytes of two 4-bit pixels.
      const size_t k = std::min(static_cast<size_t>(std::max(reportedWidth_, 0) / 8), length);
      size_t out = 0;
      for (size_t j = 0; j < k && out < stride; j += 3) {
        const uint32_t bits = (uint32_t{sent[j]} << 16) |
                              (j + 1 < length ? uint32_t{sent[j + 1]} << 8 : 0) |
                              (j + 2 < length ? uint32_t{sent[j + 2]} : 0);
        for (int pair = 0; pair < 4 && out < stride; ++pair) {
          // Pair 0 takes bits 23..21 and 20..18; each later pair moves six bits lower.
          const unsigned hi = (bits >> (21 - 6 * pair)) & 7;
          const unsigned lo = (bits >> (18 - 6 * pair)) & 7;
          row[out++] = static_cast<uint8_t>(hi << 4 | lo);
        }
      }
      break;
    }
    case kTrueColour: {
      const size_t pixels = std::min(length / 3, stride / 3);
      for (size_t x = 0; x < pixels; ++x) {
        // Red and blue change places in each pixel.
        row[3 * x] = sent[3 * x + 2];
        row[3 * x + 1] = sent[3 * x + 1];
        row[3 * x + 2] = sent[3 * x];
      }
      break;
    }
    default:
      std::memcpy(row, sent, std::min(length, stride));
      break;
  }
}

}  // namespace qel
