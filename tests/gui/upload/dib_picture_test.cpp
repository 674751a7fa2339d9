/*
 * Tests for CDibPicture and its CDibBuffer: drawing at 1, 4, 8 and 24 bits per pixel, fitting into
 * a box, matching Qt's own scaling, and loading from files. MakePicture fills a buffer with a
 * known colour pattern and fills each row's padding with a marker value, and Paint draws the
 * picture onto a white image through the CPictureBase interface. Every expected pixel comes from
 * the same formula, (x + 2 * y) % 4 (or % 2 for 1 bit per pixel), looked up in kPalette. Load is
 * tried on a BMP, a headerless-extension PCX, a broken file, an empty path and a missing file.
 */
#include "gui/upload/dib_picture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using test::App;

// Four colours, none of them white, so any pixel the drawing touches can be told apart from
// Paint's white background.
const QRgb kPalette[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(250, 200, 10)};

// A w x h picture whose pixel (x, y) shows colour (x + 2 * y) % 4 of kPalette
// (% 2 for one bit per pixel).
void MakePicture(CDibBuffer& dib, int w, int h, uint16_t bits) {
  // Create sizes the buffer from the header. ColorCount, ColorTable, Row and Stride are all read
  // from the buffer after that.
  BitmapInfoHeader info;
  info.width = w;
  info.height = h;
  info.bitCount = bits;
  ASSERT_TRUE(dib.Create(info));
  for (int i = 0; i < dib.ColorCount(); ++i) {
    const QRgb c = kPalette[i % 4];
    // Each colour-table entry takes 4 bytes in blue, green, red, reserved order.
    uint8_t* e = dib.ColorTable() + 4 * i;
    e[0] = uint8_t(qBlue(c));
    e[1] = uint8_t(qGreen(c));
    e[2] = uint8_t(qRed(c));
    e[3] = 0;
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = dib.Row(y);
    // Padding bytes past the last pixel are set to 0xEE, so a drawing that read them would show a
    // wrong colour.
    std::fill(row, row + dib.Stride(), 0xEE);  // padding that must not show
    for (int x = 0; x < w; ++x) {
      const int index = (x + 2 * y) % (bits == 1 ? 2 : 4);
      switch (bits) {
        case 1:
          // At 1 bit per pixel the leftmost pixel sits in the byte's top bit. For x = 9 that is
          // byte 1 with mask 0x80 >> 1 = 0x40, and the index is shifted left by 6.
          row[x >> 3] = uint8_t((row[x >> 3] & ~(0x80 >> (x & 7))) | (index << (7 - (x & 7))));
          break;
        case 4:
          // At 4 bits per pixel an even x fills the high nibble and an odd x the low nibble.
          row[x >> 1] =
              uint8_t((x & 1) ? (row[x >> 1] & 0xF0) | index : (row[x >> 1] & 0x0F) | (index << 4));
          break;
        case 8:
          row[x] = uint8_t(index);
          break;
        default:
          // 24-bit pixels are stored in blue, green, red byte order.
          row[3 * x] = uint8_t(qBlue(kPalette[index]));
          row[3 * x + 1] = uint8_t(qGreen(kPalette[index]));
          row[3 * x + 2] = uint8_t(qRed(kPalette[index]));
      }
    }
  }
}

// Draw is called through a CPictureBase reference, so the virtual override is what gets tested.
// The white fill shows every pixel the drawing left alone.
QImage Paint(CDibPicture& picture, int boxW, int boxH, QRect box) {
  QImage out(boxW, boxH, QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter painter(&out);
  CDibPicture::PainterCanvas canvas(painter);
  CPictureBase& base = picture;
  base.Draw(canvas, box.x(), box.y(), box.width(), box.height());
  return out;
}

// Row(y) is filled as line y from the top, and the drawn pixel (x, y) must match it. This would
// fail if the drawing reversed the rows.
TEST(DibPicture, DrawsEveryBitCountTopLineFirst) {
  App();
  for (uint16_t bits : {1, 4, 8, 24}) {
    CDibPicture picture;
    MakePicture(picture.Buffer(), 5, 3, bits);
    const QImage out = Paint(picture, 5, 3, QRect(0, 0, 5, 3));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        const QRgb want = kPalette[(x + 2 * y) % (bits == 1 ? 2 : 4)];
        EXPECT_EQ(out.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF)
            << bits << " bits at " << x << "," << y;
      }
    }
    // ToImage must agree too: pixel (1, 2) has index (1 + 4) % 4 = 1, which is green, and (1 + 4)
    // % 2 is also 1.
    EXPECT_EQ(picture.ToImage().convertToFormat(QImage::Format_RGB32).pixel(1, 2) & 0xFFFFFF,
              kPalette[(1 + 4) % (bits == 1 ? 2 : 4)] & 0xFFFFFF);
  }
}

TEST(DibPicture, DrawsFittedCentredAndClippedToTheBox) {
  App();
  CDibPicture picture;
  MakePicture(picture.Buffer(), 2, 1, 8);
  // 2 x 1 in a 10 x 10 box at (3, 3): kept at 2 x 1, at left 4, top 4.
  QImage out = Paint(picture, 20, 20, QRect(3, 3, 10, 10));
  EXPECT_EQ(out.pixel(7, 7) & 0xFFFFFF, kPalette[0] & 0xFFFFFF);
  EXPECT_EQ(out.pixel(8, 7) & 0xFFFFFF, kPalette[1] & 0xFFFFFF);
  EXPECT_EQ(out.pixel(6, 7), qRgb(255, 255, 255));
  EXPECT_EQ(out.pixel(7, 8), qRgb(255, 255, 255));

  // A wide picture in a low box would spill above and below it: clipped.
  CDibPicture wide;
  MakePicture(wide.Buffer(), 40, 30, 24);
  // Every pixel inside the 40 x 10 box at (10, 20) must be painted, and every pixel outside it
  // must stay white.
  out = Paint(wide, 60, 60, QRect(10, 20, 40, 10));
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      const bool inBox = x >= 10 && x < 50 && y >= 20 && y < 30;
      EXPECT_EQ(out.pixel(x, y) == qRgb(255, 255, 255), !inBox) << x << "," << y;
    }
  }
}

TEST(DibPicture, ShrunkDrawingPicksThePixelsQtPicks) {
  App();
  for (uint16_t bits : {1, 4, 8, 24}) {
    CDibPicture picture;
    MakePicture(picture.Buffer(), 37, 21, bits);
    // FitRect gives the shrunk rectangle relative to the box. The reference image draws ToImage
    // into that rectangle, shifted by the box origin (2, 2).
    const CPictureBase::Rect fit = picture.FitRect(37, 21, 20, 20);
    QImage qt(24, 24, QImage::Format_RGB32);
    qt.fill(Qt::white);
    {
      QPainter painter(&qt);
      painter.drawImage(QRect(2 + fit.left, 2 + fit.top, fit.Width(), fit.Height()),
                        picture.ToImage());
    }
    // The two images are compared whole, so the shrunk drawing must pick exactly the source pixels
    // that QPainter picks.
    EXPECT_EQ(Paint(picture, 24, 24, QRect(2, 2, 20, 20)), qt) << bits << " bits";
  }
}

TEST(DibPicture, EmptyPictureDrawsNothing) {
  App();
  CDibPicture picture;
  const QImage out = Paint(picture, 8, 8, QRect(0, 0, 8, 8));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out.pixel(x, y), qRgb(255, 255, 255));
  }
}

TEST(DibPicture, LoadsBmpThenPcxElseEmpties) {
  App();
  const fs::path dir =
      fs::temp_directory_path() / ("qel_dib_picture_load_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  CDibPicture source;
  MakePicture(source.Buffer(), 6, 4, 4);
  ASSERT_TRUE(source.Buffer().SaveBmp(dir / "a.bmp"));
  // A 2 x 1 8-bit PCX with no palette (grey levels 5 and 9).
  std::vector<char> pcx(128);
  pcx[0] = 10;
  pcx[2] = 1;
  pcx[3] = 8;
  pcx[8] = 1;
  pcx[65] = 1;
  pcx[66] = 2;
  pcx.push_back(5);
  pcx.push_back(9);
  // The extension is neither .bmp nor .pcx. Load still reads it as a PCX after the BMP attempt
  // fails.
  std::ofstream(dir / "b.dat", std::ios::binary).write(pcx.data(), long(pcx.size()));
  // The file starts with the BMP signature but is otherwise invalid. Loading it must fail and
  // leave the buffer empty.
  std::ofstream(dir / "junk.bmp") << "BMnot really";

  CDibPicture picture;
  EXPECT_TRUE(picture.Load(dir / "a.bmp"));
  EXPECT_EQ(picture.Buffer().Width(), 6);
  EXPECT_TRUE(picture.Load(dir / "b.dat"));
  EXPECT_EQ(picture.ToImage().convertToFormat(QImage::Format_RGB32).pixel(1, 0), qRgb(9, 9, 9));
  EXPECT_FALSE(picture.Load(dir / "junk.bmp"));
  EXPECT_TRUE(picture.Buffer().IsEmpty());
  // The picture is refilled here, so the next two checks show that a failed load also empties a
  // picture that held something.
  EXPECT_TRUE(picture.Load(dir / "a.bmp"));
  EXPECT_FALSE(picture.Load(""));
  EXPECT_TRUE(picture.Buffer().IsEmpty());
  EXPECT_FALSE(picture.Load(dir / "missing.bmp"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
