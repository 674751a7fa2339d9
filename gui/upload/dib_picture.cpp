/*
 * Holds a packed bitmap loaded from BMP or PCX and turns it into pixels two ways: StoredImage
 * wraps or unpacks the rows as a QImage, while Draw fits the picture into a box and samples only
 * the visible part through Sample and SourceLine. Both read the same buffer, so its bit count and
 * colour table decide every conversion; 1, 4, 8 and 24 bits are handled.
 */
#include "gui/upload/dib_picture.h"

#include <QList>
#include <QPainter>
#include <vector>

namespace qel {

namespace {

QList<QRgb> ColorTableOf(const CDibBuffer& dib) {
  QList<QRgb> table(dib.ColorCount());
  const uint8_t* c = dib.ColorTable();
  // Each table entry is four bytes in blue, green, red order; the fourth byte is skipped.
  for (int i = 0; i < dib.ColorCount(); ++i, c += 4) table[i] = qRgb(c[2], c[1], c[0]);
  return table;
}

}  // namespace

bool CDibPicture::Load(const std::filesystem::path& path) {
  // A failed load frees the buffer, so the picture never keeps an earlier file's pixels.
  if (!path.empty() && (dib_.ReadBmp(path) || dib_.ReadPcx(path))) return true;
  dib_.Free();
  return false;
}

QImage CDibPicture::StoredImage() const {
  if (dib_.IsEmpty() || dib_.Width() <= 0 || dib_.Height() <= 0) return {};
  const int w = dib_.Width();
  const int h = dib_.Height();
  const qsizetype stride = dib_.Stride();
  const uchar* pixels = dib_.Pixels();
  QImage image;
  switch (dib_.BitCount()) {
    case 1:
      // The 1-, 8- and 24-bit images wrap the buffer's pixels without copying, so they are valid
      // only while the buffer is unchanged.
      image = QImage(pixels, w, h, stride, QImage::Format_Mono);
      image.setColorTable(ColorTableOf(dib_));
      break;
    case 8:
      image = QImage(pixels, w, h, stride, QImage::Format_Indexed8);
      image.setColorTable(ColorTableOf(dib_));
      break;
    case 24:
      image = QImage(pixels, w, h, stride, QImage::Format_BGR888);
      break;
    case 4: {
      // No 4-bit image format: one byte per pixel.
      image = QImage(w, h, QImage::Format_Indexed8);
      if (image.isNull()) return {};
      for (int y = 0; y < h; ++y) {
        const uint8_t* src = pixels + stride * y;
        uchar* dst = image.scanLine(y);
        // Two pixels per byte, the left one in the high nibble; for w=5 the loop fills pixels 0 to
        // 3 and the odd last pixel takes the high nibble of byte 2.
        for (int x = 0; x + 1 < w; x += 2) {
          dst[x] = src[x >> 1] >> 4;
          dst[x + 1] = src[x >> 1] & 0x0F;
        }
        if (w & 1) dst[w - 1] = src[(w - 1) >> 1] >> 4;
      }
      image.setColorTable(ColorTableOf(dib_));
      break;
    }
    // Any other bit count gives a null image.
    default:
      break;
  }
  return image;
}

QImage CDibPicture::ToImage() const {
  // The rows are bottom-up, so a vertical flip gives the top-down picture.
  return StoredImage().mirrored(false, true);
}

void CDibPicture::Draw(Canvas& canvas, int x, int y, int width, int height) {
  if (auto* pc = dynamic_cast<PainterCanvas*>(&canvas)) Draw(pc->Painter(), x, y, width, height);
}

int CDibPicture::SourceLine(int64_t dy, int64_t dh) const {
  return static_cast<int>((2 * dy + 1) * dib_.Height() / (2 * dh));
}

void CDibPicture::Draw(QPainter& painter, int x, int y, int width, int height, int firstRow) {
  if (dib_.IsEmpty() || dib_.Width() == 0 || dib_.Height() == 0) return;
  if (firstRow >= dib_.Height()) return;
  const Rect r = FitRect(dib_.Width(), dib_.Height(), width, height);
  // Only the part of the fitted picture inside the box is made and painted.
  const QRect fitted(r.left, r.top, r.Width(), r.Height());
  QRect shown = fitted & QRect(0, 0, width, height);
  // Lines whose source line is above `firstRow` stay out.
  while (!shown.isEmpty() && SourceLine(shown.y() - fitted.y(), fitted.height()) < firstRow) {
    shown.setTop(shown.top() + 1);
  }
  if (shown.isEmpty()) return;
  const QImage image = Sample(fitted, shown);
  if (image.isNull()) return;
  painter.drawImage(QPoint(x + shown.x(), y + shown.y()), image);
}

QImage CDibPicture::Sample(const QRect& fitted, const QRect& shown) const {
  // Nearest pixel at the centre of each target pixel; the fitted size is
  // never larger than the picture, so this reads each source pixel at most
  // once and straight from the rows, whatever their order.
  const int w = dib_.Width();
  // Kept in 64 bits so that twice the offset times the picture's width or height cannot overflow
  // an int.
  const int64_t dw = fitted.width();
  const int64_t dh = fitted.height();
  QImage out(shown.size(), QImage::Format_RGB32);
  if (out.isNull()) return out;
  std::vector<int> columns(static_cast<size_t>(shown.width()));
  for (int i = 0; i < shown.width(); ++i) {
    const int64_t dx = shown.x() - fitted.x() + i;
    columns[size_t(i)] = static_cast<int>((2 * dx + 1) * w / (2 * dw));
  }
  // Indexes past ColorCount read as zero.
  QRgb lut[256] = {};
  const uint8_t* c = dib_.ColorTable();
  for (int i = 0; i < dib_.ColorCount(); ++i, c += 4) lut[i] = qRgb(c[2], c[1], c[0]);
  const int bits = dib_.BitCount();
  for (int j = 0; j < shown.height(); ++j) {
    const int64_t dy = shown.y() - fitted.y() + j;
    const uint8_t* row = dib_.Row(SourceLine(dy, dh));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(j));
    const int n = shown.width();
    switch (bits) {
      case 1:
        for (int i = 0; i < n; ++i) {
          const int sx = columns[size_t(i)];
          // Bit 7 is the leftmost pixel: sx=10 reads byte 1 shifted right by 5.
          dst[i] = lut[(row[sx >> 3] >> (7 - (sx & 7))) & 1];
        }
        break;
      case 4:
        for (int i = 0; i < n; ++i) {
          const int sx = columns[size_t(i)];
          dst[i] = lut[(sx & 1) ? row[sx >> 1] & 0x0F : row[sx >> 1] >> 4];
        }
        break;
      case 8:
        for (int i = 0; i < n; ++i) dst[i] = lut[row[columns[size_t(i)]]];
        break;
      case 24:
        for (int i = 0; i < n; ++i) {
          const uint8_t* p = row + 3 * columns[size_t(i)];
          dst[i] = qRgb(p[2], p[1], p[0]);
        }
        break;
      default:
        // An unsupported bit count yields a null image, so Draw paints nothing.
        return {};
    }
  }
  return out;
}

}  // namespace qel
