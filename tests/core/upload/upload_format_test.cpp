// How each window format becomes a bitmap: the format table, the palette
// scaling and the laying of the board's rows into bitmap rows.

#include "core/upload/upload_format.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qel {
namespace {

TEST(UploadFormat, PaletteScaling) {
  struct Case {
    int scaling;
    int value;
    int scaled;
  };
  const Case cases[] = {
      {2, 63, 255},  {2, 32, 128}, {2, 1, 7},    {2, 0, 0}, {2, 2, 8},
      {1, 127, 255}, {1, 64, 128}, {1, 1, 3},    {1, 0, 0}, {0, 255, 255},
      {0, 63, 63},   {0, 1, 1},    {7, 63, 255},  // out of range reads as 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadFormat::ScaleValue(static_cast<uint8_t>(c.value), c.scaling), c.scaled)
        << "value " << c.value << " at scaling " << c.scaling;
  }
  // Scaling 2 spreads the board's 6-bit range over 0..255, rising.
  int previous = -1;
  for (int v = 0; v < 64; ++v) {
    const int s = UploadFormat::ScaleValue(static_cast<uint8_t>(v), 2);
    EXPECT_GT(s, previous);
    previous = s;
  }
}

TEST(UploadFormat, FormatTable) {
  struct Case {
    int format;
    int bits;
    int width;  // of a window reported 240 wide
    int paletteEntries;
    bool retries;
  };
  const Case cases[] = {
      {1, 1, 240, 0, true},  {3, 4, 80, 0, false},    {4, 4, 240, 16, true},
      {8, 8, 240, 0, false}, {24, 24, 240, 0, false}, {0x82, 8, 240, 256, true},
  };
  for (const Case& c : cases) {
    const UploadFormat f(c.format, 240);
    EXPECT_TRUE(f.Known()) << c.format;
    EXPECT_EQ(f.BitCount(), c.bits) << c.format;
    EXPECT_EQ(f.BitmapWidth(), c.width) << c.format;
    EXPECT_EQ(f.PaletteEntries(), c.paletteEntries) << c.format;
    EXPECT_EQ(f.RetriesRows(), c.retries) << c.format;
  }
  for (int unknown : {0, 2, 5, 16, 32, 0x81, 0xFF})
    EXPECT_FALSE(UploadFormat(unknown, 240).Known());
}

TEST(UploadFormat, FixedColourTables) {
  std::array<uint8_t, UploadFormat::kTableBytes> t{};
  UploadFormat(1, 8).FillFixedColours(false, t.data());
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0}));  // 0 white, 1 black
  UploadFormat(1, 8).FillFixedColours(true, t.data());
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));

  UploadFormat(3, 24).FillFixedColours(false, t.data());
  const uint8_t expected[8][4] = {{0, 0, 0, 0},     {255, 0, 0, 0},    {0, 255, 0, 0},
                                  {255, 255, 0, 0}, {0, 0, 255, 0},    {255, 0, 255, 0},
                                  {0, 255, 255, 0}, {255, 255, 255, 0}};  // blue, green, red
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t[4 * i + c], expected[i][c]) << i << "," << c;
  }
  for (size_t i = 32; i < 64; ++i) EXPECT_EQ(t[i], 0) << i;  // entries 8..15

  UploadFormat(8, 8).FillFixedColours(false, t.data());
  EXPECT_EQ(t[4 * 200], 200);
  EXPECT_EQ(t[4 * 200 + 2], 200);
}

TEST(UploadFormat, BoardPaletteBecomesScaledBlueGreenRed) {
  std::array<uint8_t, UploadFormat::kTableBytes> t{};
  const uint8_t palette[] = {63, 32, 1, 10, 20, 30, 5};  // two entries and a stray byte
  UploadFormat(4, 8).FillFromPalette(palette, sizeof palette, 2, t.data());
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 12),
            (std::vector<uint8_t>{7, 128, 255, 0, 120, 80, 40, 0, 0, 0, 0, 0}));
  // Format 4 takes 16 entries, 0x82 256, of a long palette.
  std::vector<uint8_t> big(1024, 63);
  UploadFormat(4, 8).FillFromPalette(big.data(), big.size(), 2, t.data());
  EXPECT_EQ(t[4 * 15], 255);
  EXPECT_EQ(t[4 * 16], 0);
  UploadFormat(0x82, 8).FillFromPalette(big.data(), big.size(), 1, t.data());
  EXPECT_EQ(t[4 * 255 + 1], 127);  // 63 at scaling 1
}

TEST(UploadFormat, ThreeBitRowsBecomeFourBitPixels) {
  // 240 reported: 30 bytes of eight 3-bit pixels per three bytes, 80 pixels.
  std::vector<uint8_t> sent(1024, 0);
  std::vector<int> pixels;
  for (int x = 0; x < 80; ++x) pixels.push_back((x * 5 + x / 8) & 7);
  for (int x = 0; x < 80; ++x) {
    for (int b = 0; b < 3; ++b) {
      const int bit = x * 3 + b;
      if ((pixels[x] >> (2 - b)) & 1) sent[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  std::vector<uint8_t> row(40 + 4, 0xEE);
  UploadFormat(3, 240).LayRow(sent.data(), sent.size(), row.data(), 40);
  for (int x = 0; x < 80; ++x) {
    const int v = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    EXPECT_EQ(v, pixels[x]) << "x " << x;
  }
  EXPECT_EQ(row[40], 0xEE);  // nothing past the stride
  // A stride shorter than the row the board describes bounds the write.
  std::vector<uint8_t> narrow(12, 0xEE);
  UploadFormat(3, 240).LayRow(sent.data(), sent.size(), narrow.data(), 10);
  EXPECT_EQ(narrow[10], 0xEE);
  // A reported width wider than what came converts only what came.
  std::vector<uint8_t> wide(4096, 0xEE);
  UploadFormat(3, 32760).LayRow(sent.data(), 30, wide.data(), 4096);
  EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 40),
            std::vector<uint8_t>(row.begin(), row.begin() + 40));
  EXPECT_EQ(wide[40], 0xEE);
}

TEST(UploadFormat, TrueColourAndGreyRows) {
  const std::vector<uint8_t> sent = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // red, green, blue
  std::vector<uint8_t> row(8, 0xEE);
  UploadFormat(24, 2).LayRow(sent.data(), sent.size(), row.data(), 8);
  EXPECT_EQ(row, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 0xEE, 0xEE}));

  // A row reply longer than the row: only the stride is stored.
  std::vector<uint8_t> grey(1024);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> stored(12, 0xEE);
  UploadFormat(8, 8).LayRow(grey.data(), grey.size(), stored.data(), 8);
  EXPECT_EQ(stored, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace qel
