/*
 * Works out where a picture sits when it is scaled down to fit a box and centred.
 */
#include "core/image/picture_base.h"

#include <algorithm>
#include <cstdint>

namespace qel {

CPictureBase::Rect CPictureBase::FitRect(int w, int h, int W, int H) const {
  const int64_t boxW = std::max(W, 0);
  const int64_t boxH = std::max(H, 0);
  int64_t drawnW = 0;
  int64_t drawnH = 0;
  if (w > 0 && h > 0) {
    // For a tall picture of 100 x 400 in a 200 x 200 box, the height becomes 200 and the width
    // 100*200/400 = 50, placed at left 75, top 0.
    if (h > w) {
      drawnH = std::min<int64_t>(h, boxH);
      drawnW = int64_t{w} * drawnH / h;
    } else {
      drawnW = std::min<int64_t>(w, boxW);
      drawnH = int64_t{h} * drawnW / w;
    }
  }
  Rect r;
  r.left = static_cast<int>((boxW - drawnW) / 2);
  r.top = static_cast<int>((boxH - drawnH) / 2);
  r.right = r.left + static_cast<int>(drawnW);
  r.bottom = r.top + static_cast<int>(drawnH);
  return r;
}

}  // namespace qel
