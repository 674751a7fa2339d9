#include "core/image/picture_base.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// FitRect is shared by every picture; the other operations do not matter here.
class FitOnly : public CPictureBase {
 public:
  bool Load(const std::filesystem::path&) override { return false; }
  void Draw(Canvas&, int, int, int, int) override {}
};

struct FitCase {
  int w, h, W, H;
  CPictureBase::Rect expected;
};

class FitRectCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRectCases, PlacesPicture) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitOnly().FitRect(c.w, c.h, c.W, c.H), c.expected)
      << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
}

INSTANTIATE_TEST_SUITE_P(Boxes, FitRectCases,
                         ::testing::Values(
                             // Shrunk to the box width; height follows, truncated.
                             FitCase{320, 240, 118, 88, {0, 0, 118, 88}},
                             // Smaller than the box: kept and centred.
                             FitCase{100, 50, 118, 88, {9, 19, 109, 69}},
                             // Taller than wide and smaller: never enlarged.
                             FitCase{10, 20, 200, 200, {95, 90, 105, 110}},
                             // Taller than wide and larger: limited by the height.
                             FitCase{300, 600, 100, 100, {25, 0, 75, 100}},
                             // Square pictures follow the width rule.
                             FitCase{500, 500, 102, 100, {0, -1, 102, 101}},
                             // Only the dominant side is limited: a wide picture in a low box
                             // spills above and below it (callers clip).
                             FitCase{400, 300, 400, 100, {0, -100, 400, 200}},
                             // The 1024 x 768 preview into the upload box.
                             FitCase{1024, 768, 240, 180, {0, 0, 240, 180}},
                             // Largest sides: no overflow in the proportion.
                             FitCase{32767, 32766, 32767, 32767, {0, 0, 32767, 32766}},
                             // Nothing to draw: an empty rectangle at the centre.
                             FitCase{0, 0, 100, 50, {50, 25, 50, 25}},
                             FitCase{0, 10, 100, 50, {50, 25, 50, 25}}));

}  // namespace
}  // namespace qel
