// Pictures that ImageMagick and Pillow wrote load with the pixels those tools
// read from them, and the BMP files we write read back in both tools with our
// pixels. The tools run at test time (tool_pictures.py); without them the
// tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/image/dib_buffer.h"
#include "tests/core/image/picture_rgb.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The same interpreter checks for Pillow and runs the helper script.
const char* kPython = "/usr/bin/python3";

bool ToolsPresent() {
  // The shell chain succeeds only if both ImageMagick commands are found and Pillow imports. Only
  // then is the exit status zero.
  return std::system(
             "command -v convert >/dev/null 2>&1 && command -v identify >/dev/null 2>&1 "
             "&& /usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

std::string Script() {
  // QEL_SOURCE_DIR must be defined at build time as the source tree's root.
  return std::string(QEL_SOURCE_DIR) + "/tests/core/image/tool_pictures.py";
}

class ToolPictures : public ::testing::Test {
 protected:
  // Runs once for the suite. The folder is named by process ID and cleared before use. Without the
  // tools, nothing is made, and SetUp skips each test. Otherwise the script's "make" mode writes
  // the pictures and the manifest, and made_ records whether it succeeded.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("qel_tool_pictures_" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    if (!ToolsPresent()) return;
    const std::string cmd =
        std::string(kPython) + " '" + Script() + "' make '" + dir_->string() + "'";
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    // The tools check comes first, so a machine without them skips the tests rather than failing
    // on made_.
    if (!ToolsPresent()) GTEST_SKIP() << "ImageMagick or Pillow is not installed";
    ASSERT_TRUE(made_) << "the tools could not write the pictures";
  }

  static bool Load(CDibBuffer& dib, const fs::path& path) {
    // The reader is chosen by extension alone; any name not ending in .pcx goes to the BMP reader.
    return path.extension() == ".pcx" ? dib.ReadPcx(path) : dib.ReadBmp(path);
  }

  static fs::path* dir_;
  static bool made_;
};

fs::path* ToolPictures::dir_ = nullptr;
bool ToolPictures::made_ = false;

TEST_F(ToolPictures, LoadWithThePixelsTheToolsRead) {
  std::ifstream manifest(*dir_ / "manifest.txt");
  std::string line;
  std::set<std::string> seen;
  // A manifest line is either "refuse" and a file name, or a name, width, height and any number of
  // dump files. Each dump holds the red, green, blue bytes, top line first, that one tool read
  // from that picture.
  while (std::getline(manifest, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    CDibBuffer dib;
    if (name == "refuse") {
      words >> name;
      EXPECT_FALSE(Load(dib, *dir_ / name)) << name;
      EXPECT_TRUE(dib.IsEmpty()) << name;
      EXPECT_FALSE(dib.LastError().empty()) << name;
      seen.insert(name);
      continue;
    }
    int w = 0, h = 0;
    words >> w >> h;
    ASSERT_TRUE(Load(dib, *dir_ / name)) << name << ": " << dib.LastError();
    seen.insert(name);
    EXPECT_EQ(dib.Width(), w) << name;
    EXPECT_EQ(dib.Height(), h) << name;
    const std::vector<uint8_t> ours = test::PictureRgb(dib);
    std::string dump;
    while (words >> dump) {
      const std::vector<uint8_t> theirs = test::FileBytes((*dir_ / dump).string());
      ASSERT_EQ(theirs.size(), ours.size()) << dump;
      size_t firstDiff = 0;
      while (firstDiff < ours.size() && ours[firstDiff] == theirs[firstDiff]) ++firstDiff;
      EXPECT_EQ(firstDiff, ours.size())
          << dump << " differs at pixel " << firstDiff / 3 << " (x " << (firstDiff / 3) % w
          << ", y " << (firstDiff / 3) / w << ")";
    }
  }
  // Every kind the script makes was checked: 1-, 4-, 8- and 24-bit BMP with
  // 40-, 108- and 124-byte headers, bottom-up and top-down; PCX in one bit,
  // four planes, 8 bits with, without and after a plain palette, plain bytes
  // and three planes; and the forms that must be refused.
  for (const char* name : {"pil_1.bmp",
                           "im_1.bmp",
                           "im_1_v4.bmp",
                           "im_4.bmp",
                           "im_4_v5.bmp",
                           "pil_8.bmp",
                           "pil_8_grey.bmp",
                           "im_8.bmp",
                           "im_8_v5.bmp",
                           "pil_24.bmp",
                           "im_24.bmp",
                           "im_24_v5.bmp",
                           "topdown_pil_1.bmp",
                           "topdown_im_4.bmp",
                           "topdown_pil_8.bmp",
                           "topdown_pil_24.bmp",
                           "topdown_im_24_v5.bmp",
                           "pil_1.pcx",
                           "planar_16.pcx",
                           "pil_8.pcx",
                           "pil_8_grey.pcx",
                           "pil_8_nopalette.pcx",
                           "im_8.pcx",
                           "im_8_raw.pcx",
                           "pil_24.pcx",
                           "im_24.pcx",
                           "im_8_rle.bmp",
                           "im_32.bmp",
                           "im_16.bmp"}) {
    // Because seen is a set, a count of 1 shows that the picture was listed and checked, whether
    // refused or loaded.
    EXPECT_EQ(seen.count(name), 1u) << name << " was not made or not listed";
  }
}

TEST_F(ToolPictures, WrittenBmpFilesReadBackInBothTools) {
  struct Kind {
    uint16_t bits;
    int32_t w, h;
  };
  // One kind per depth the writer supports, with widths that need row padding, such as 33 at 1 bit
  // or 13 at 4 bits.
  const Kind kinds[] = {{1, 33, 7}, {4, 13, 5}, {8, 101, 3}, {24, 7, 9}};
  std::string files;
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> written;
  unsigned seed = 1;
  for (const Kind& k : kinds) {
    CDibBuffer dib;
    BitmapInfoHeader info;
    info.width = k.w;
    info.height = k.h;
    info.bitCount = k.bits;
    ASSERT_TRUE(dib.Create(info));
    for (int i = 0; i < dib.ColorCount(); ++i) {
      for (int c = 0; c < 3; ++c)
        dib.ColorTable()[4 * i + c] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
      dib.ColorTable()[4 * i + 3] = 0;
    }
    for (int y = 0; y < dib.Height(); ++y) {
      // Padding bytes are filled too. The tools must ignore them, since PictureRgb reads only the
      // pixels inside the width.
      for (uint32_t i = 0; i < dib.Stride(); ++i)
        dib.Row(y)[i] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    }
    const fs::path path = *dir_ / ("ours_" + std::to_string(k.bits) + ".bmp");
    ASSERT_TRUE(dib.SaveBmp(path));
    written.emplace_back(path, test::PictureRgb(dib));
    files += " '" + path.string() + "'";
  }
  // The script's "dump" mode reads each file with both tools. It writes a report to ours.txt and,
  // next to each picture, files ending .pil.rgb and .im.rgb.
  const std::string cmd = std::string(kPython) + " '" + Script() + "' dump" + files + " > '" +
                          (*dir_ / "ours.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream report(*dir_ / "ours.txt");
  std::stringstream all;
  all << report.rdbuf();
  // Any report line containing " fail" means a tool could not read one of our files.
  EXPECT_EQ(all.str().find(" fail"), std::string::npos) << all.str();
  for (const auto& [path, rgb] : written) {
    for (const char* tool : {"pil", "im"}) {
      EXPECT_EQ(test::FileBytes(path.string() + "." + tool + ".rgb"), rgb)
          << path << " as read by " << tool;
    }
  }
}

}  // namespace
}  // namespace qel
