#pragma once
// The packed bitmap as a picture the dialogs load from a file and paint,
// fitted and centred, with QPainter straight from the packed block.

#include <QImage>
#include <QRect>

#include "core/image/dib_buffer.h"
#include "core/image/picture_base.h"

class QPainter;

namespace qel {

class CDibPicture : public CPictureBase {
 public:
  // The canvas this picture paints on.
  class PainterCanvas : public Canvas {
   public:
    explicit PainterCanvas(QPainter& painter) : painter_(painter) {}
    QPainter& Painter() const { return painter_; }

   private:
    QPainter& painter_;
  };

  // BMP first, then PCX; a path that is empty or neither leaves the picture
  // empty and returns false.
  bool Load(const std::filesystem::path& path) override;
  // Paints into the box (x, y, width, height), clipped to it, reading the
  // pixels straight from the packed rows. Draws nothing when the picture is
  // empty or the canvas is not a PainterCanvas.
  void Draw(Canvas& canvas, int x, int y, int width, int height) override;
  // The same, leaving out the lines above `firstRow` (line 0 is the top):
  // a picture that is still being filled from the bottom up shows only the
  // lines that are complete.
  void Draw(QPainter& painter, int x, int y, int width, int height, int firstRow = 0);

  CDibBuffer& Buffer() { return dib_; }
  const CDibBuffer& Buffer() const { return dib_; }

  // The picture as an image over the block's rows (bottom-up, so the image
  // shows it upside down; Draw turns it). 1- and 8-bit and 24-bit pictures
  // share the block; 4-bit ones are unpacked into a copy. Null when empty.
  QImage StoredImage() const;
  // A top-down copy of the picture, for callers that want a plain image.
  QImage ToImage() const;

 private:
  // The part `shown` of the picture scaled to `fitted` (box coordinates).
  QImage Sample(const QRect& fitted, const QRect& shown) const;
  // The source line shown on line `dy` of a picture fitted `dh` lines high.
  int SourceLine(int64_t dy, int64_t dh) const;

  CDibBuffer dib_;
};

}  // namespace qel
