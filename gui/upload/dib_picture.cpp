#include "gui/upload/dib_picture.h"

#include <QList>
#include <QPainter>

namespace qel {

namespace {

QList<QRgb> ColorTableOf(const CDibBuffer& dib) {
  QList<QRgb> table(dib.ColorCount());
  const uint8_t* c = dib.ColorTable();
  for (int i = 0; i < dib.ColorCount(); ++i, c += 4) table[i] = qRgb(c[2], c[1], c[0]);
  return table;
}

}  // namespace

bool CDibPicture::Load(const std::filesystem::path& path) {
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
        for (int x = 0; x + 1 < w; x += 2) {
          dst[x] = src[x >> 1] >> 4;
          dst[x + 1] = src[x >> 1] & 0x0F;
        }
        if (w & 1) dst[w - 1] = src[(w - 1) >> 1] >> 4;
      }
      image.setColorTable(ColorTableOf(dib_));
      break;
    }
    default:
      break;
  }
  return image;
}

QImage CDibPicture::ToImage() const {
  return StoredImage().mirrored(false, true);
}

void CDibPicture::Draw(Canvas& canvas, int x, int y, int width, int height) {
  if (auto* pc = dynamic_cast<PainterCanvas*>(&canvas)) Draw(pc->Painter(), x, y, width, height);
}

void CDibPicture::Draw(QPainter& painter, int x, int y, int width, int height) {
  if (dib_.IsEmpty() || dib_.Width() == 0 || dib_.Height() == 0) return;
  const QImage image = StoredImage();
  if (image.isNull()) return;
  const Rect r = FitRect(dib_.Width(), dib_.Height(), width, height);
  if (r.Width() <= 0 || r.Height() <= 0) return;
  painter.save();
  painter.setClipRect(QRect(x, y, width, height), Qt::IntersectClip);
  // The rows are stored bottom-up: paint them through a vertical flip.
  painter.translate(x + r.left, y + r.bottom);
  painter.scale(1, -1);
  painter.drawImage(QRect(0, 0, r.Width(), r.Height()), image);
  painter.restore();
}

}  // namespace qel
