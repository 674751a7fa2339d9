// The board's display windows as the upload reads them: window information,
// palettes and rows in each pixel format.

#include "sim/board/display_windows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/board_harness.h"

namespace qel::sim {
namespace {

using testing::BoardDriver;
using testing::Frame;

// Sends the window number as two bytes, high byte first, then the option byte, so window 5 with
// option 1 goes out as {0, 5, 1}. The tests below rely on this request choosing the window that
// later row and palette requests read.
std::vector<Frame> WindowInfoRequest(BoardDriver& d, uint16_t window, uint8_t option) {
  return d.Request(block::kWindowInfoRequest, 0,
                   {static_cast<uint8_t>(window >> 8), static_cast<uint8_t>(window), option});
}

// A row request must bring exactly two frames: the acknowledgement, then a row reply whose
// parameter echoes the row asked for. On a wrong count it returns an empty payload, so the
// caller's size check fails instead of indexing past the frames.
std::vector<uint8_t> Row(BoardDriver& d, uint16_t row) {
  const std::vector<Frame> frames = d.Request(block::kRowRequest, row);
  EXPECT_EQ(frames.size(), 2u);
  if (frames.size() != 2) return {};
  EXPECT_EQ(frames[1].code, block::kRowReply);
  EXPECT_EQ(frames[1].parameter, row);
  return frames[1].payload;
}

TEST(DisplayWindows, EveryFormatIsServed) {
  // Palette sizes go in threes: 48 is 16 × 3 and 768 is 256 × 3. Formats with no palette still get
  // a reply, with an empty payload.
  const struct {
    uint16_t window, width, height;
    uint8_t format;
    size_t rowBytes, paletteBytes;
  } cases[] = {
      {0, 320, 240, 1, 40, 0},       {1, 240, 64, 3, 30, 0},    {2, 160, 120, 4, 80, 48},
      {3, 256, 128, 0x82, 256, 768}, {4, 256, 64, 8, 256, 768}, {5, 160, 120, 24, 480, 0},
  };
  BoardDriver d;
  d.EnterBlockMode();
  for (const auto& c : cases) {
    // One loop covers all six windows, so each failure is tagged with its window number.
    SCOPED_TRACE(c.window);
    const std::vector<Frame> info = WindowInfoRequest(d, c.window, 0);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].code, block::kAck);
    EXPECT_EQ(info[1].code, block::kWindowInfoReply);
    // Window, width and height each go high byte first, then the format byte. Window 0 therefore
    // expects {0, 0, 0x01, 0x40, 0, 0xF0, 1} for 320 × 240.
    const std::vector<uint8_t> expected = {static_cast<uint8_t>(c.window >> 8),
                                           static_cast<uint8_t>(c.window),
                                           static_cast<uint8_t>(c.width >> 8),
                                           static_cast<uint8_t>(c.width),
                                           static_cast<uint8_t>(c.height >> 8),
                                           static_cast<uint8_t>(c.height),
                                           c.format};
    EXPECT_EQ(info[1].payload, expected);

    const std::vector<Frame> palette = d.Request(block::kPaletteRequest, 0);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[1].code, block::kPaletteReply);
    EXPECT_EQ(palette[1].payload.size(), c.paletteBytes);
    EXPECT_TRUE(std::all_of(palette[1].payload.begin(), palette[1].payload.end(),
                            [](uint8_t v) { return v <= 63; }));  // 6-bit values

    // The first and the last row (height − 1) are checked, so a row count that is one short at the
    // bottom edge shows up.
    for (uint16_t row : {uint16_t{0}, static_cast<uint16_t>(c.height - 1)}) {
      EXPECT_EQ(Row(d, row).size(), c.rowBytes);
    }
  }
}

TEST(DisplayWindows, ThreeBitRowsUnpackIntoEightColourBars) {
  BoardDriver d;
  d.EnterBlockMode();
  WindowInfoRequest(d, 1, 0);
  const std::vector<uint8_t> row = Row(d, 5);
  ASSERT_EQ(row.size(), 30u);
  // Three bytes hold eight 3-bit pixels, most significant bit first.
  std::vector<int> pixels;
  // Each step joins three bytes into 24 bits. With p running from 7 down to 0, the first pixel
  // comes from the top three bits.
  for (size_t j = 0; j + 2 < row.size(); j += 3) {
    const uint32_t bits = (uint32_t{row[j]} << 16) | (uint32_t{row[j + 1]} << 8) | row[j + 2];
    for (int p = 7; p >= 0; --p) pixels.push_back(static_cast<int>((bits >> (p * 3)) & 7));
  }
  // Thirty bytes in groups of three give 10 × 8 = 80 pixels.
  ASSERT_EQ(pixels.size(), 80u);
  // The bars are ten pixels wide: pixels 0–9 have value 0 and pixels 70–79 have value 7.
  for (int x = 0; x < 80; ++x) EXPECT_EQ(pixels[x], x / 10) << "x " << x;
}

TEST(DisplayWindows, RowContents) {
  BoardDriver d;
  d.EnterBlockMode();
  WindowInfoRequest(d, 0, 0);  // test card: the border row is all ink
  // Window 0 is one bit per pixel, so 0xFF in all 40 bytes means all 320 pixels are set.
  EXPECT_EQ(Row(d, 0), std::vector<uint8_t>(40, 0xFF));
  const std::vector<uint8_t> middle = Row(d, 101);
  // Within each byte the most significant bit is the leftmost pixel, so the border covers at least
  // the outer two pixels on each side.
  EXPECT_EQ(middle.front() & 0xC0, 0xC0);  // left border
  EXPECT_EQ(middle.back() & 0x03, 0x03);   // right border

  WindowInfoRequest(d, 5, 0);  // 24 bits: red, green, blue
  // Row 119 is the last row of this 120-row window. The first three bytes are the leftmost pixel's
  // red, green and blue.
  const std::vector<uint8_t> rgb = Row(d, 119);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[1], 255);
  EXPECT_EQ(rgb[2], 0x80);
  EXPECT_EQ(rgb[rgb.size() - 3], 255);  // red rises to the right

  WindowInfoRequest(d, 4, 0);  // grey ramp
  const std::vector<uint8_t> grey = Row(d, 3);
  // Each of the 256 bytes equals its own index, 0 to 255.
  for (size_t x = 0; x < grey.size(); ++x) EXPECT_EQ(grey[x], x);
}

TEST(DisplayWindows, OptionByteDrawsTheCursor) {
  for (uint16_t window = 0; window < 6; ++window) {
    SCOPED_TRACE(window);
    // Each window gets a fresh board, so the option chosen for one window cannot carry over to the
    // next.
    BoardDriver d;
    d.EnterBlockMode();
    const std::vector<Frame> info = WindowInfoRequest(d, window, 0);
    ASSERT_EQ(info.size(), 2u);
    // The height sits in payload bytes 4 and 5, high byte first.
    const int height = (info[1].payload[4] << 8) | info[1].payload[5];
    const int cursorRow = height - DisplayWindows::kCursorBottomMargin - 1;
    const std::vector<uint8_t> plainCursorRow = Row(d, static_cast<uint16_t>(cursorRow));
    const std::vector<uint8_t> plainTop = Row(d, 0);
    // Asking again with option 1 must change only the cursor row; row 0 stays as it was.
    WindowInfoRequest(d, window, 1);
    EXPECT_NE(Row(d, static_cast<uint16_t>(cursorRow)), plainCursorRow);
    EXPECT_EQ(Row(d, 0), plainTop);
  }
}

}  // namespace
}  // namespace qel::sim
