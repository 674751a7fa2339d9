#pragma once
// A picture that can be loaded from a file and painted fitted into a box.
// Painting needs a surface that only the user interface has; it reaches the
// picture as a Canvas, which each user interface derives from.

#include <filesystem>

namespace qel {

class CPictureBase {
 public:
  // Whatever a Draw paints on; see the derived picture for the kind it takes.
  class Canvas {
   public:
    virtual ~Canvas() = default;
  };

  struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
  };

  CPictureBase() = default;
  CPictureBase(const CPictureBase&) = delete;
  CPictureBase& operator=(const CPictureBase&) = delete;
  virtual ~CPictureBase() = default;

  // True if a file was read; otherwise the picture is empty.
  virtual bool Load(const std::filesystem::path& path) = 0;
  // Paints the picture fitted and centred into the box (x, y, width, height).
  virtual void Draw(Canvas& canvas, int x, int y, int width, int height) = 0;

  // Where a w x h picture goes in a W x H box, relative to the box: the
  // dominant side (the height if h > w, else the width) is limited to the box,
  // the other follows in proportion (integer division), and the result is
  // centred. Never enlarges. A picture with no area gives an empty rectangle
  // at the box's centre.
  virtual Rect FitRect(int w, int h, int W, int H) const;
};

}  // namespace qel
