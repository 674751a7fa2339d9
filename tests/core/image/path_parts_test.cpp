/*
 * Tests CPathParts, which splits a path into directory, base name and extension and rebuilds it.
 * The directory keeps any drive prefix and its trailing separator, and either slash or backslash
 * counts as a separator. The extension starts at the last dot of the final part, so dots in folder
 * names do not count. SetBaseName replaces only the base name. The last test checks that parts far
 * longer than 255 characters are kept whole.
 */
#include "core/image/path_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

struct SplitCase {
  const char* path;
  const char* directory;
  const char* base;
  const char* ext;
};

class PathPartsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathPartsSplit, SplitsIntoDirectoryBaseAndExtension) {
  const SplitCase& c = GetParam();
  CPathParts parts(c.path);
  EXPECT_EQ(parts.Directory(), c.directory);
  EXPECT_EQ(parts.BaseName(), c.base);
  EXPECT_EQ(parts.Extension(), c.ext);
  // The rebuilt path must equal the input, so the split drops and adds nothing.
  EXPECT_EQ(parts.FullPath(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathPartsSplit,
    ::testing::Values(SplitCase{"C:\\pics\\screen.bmp", "C:\\pics\\", "screen", ".bmp"},
                      SplitCase{"/home/u/pics/screen.bmp", "/home/u/pics/", "screen", ".bmp"},
                      SplitCase{"C:/mixed\\dirs/a.b.pcx", "C:/mixed\\dirs/", "a.b", ".pcx"},
                      SplitCase{"screen.bmp", "", "screen", ".bmp"},
                      SplitCase{"C:screen", "C:", "screen", ""},
                      SplitCase{"C:\\pics\\", "C:\\pics\\", "", ""},
                      SplitCase{"/dir.d/name", "/dir.d/", "name", ""}, SplitCase{"", "", "", ""}));

TEST(PathParts, SetBaseNameKeepsDriveDirectoryAndExtension) {
  CPathParts parts("C:\\pics\\screen.bmp");
  // The new name is the old base plus a number, as happens when a file name gets a sequence number
  // appended.
  parts.SetBaseName(parts.BaseName() + "007");
  EXPECT_EQ(parts.FullPath(), "C:\\pics\\screen007.bmp");
  EXPECT_EQ(parts.BaseName(), "screen007");

  CPathParts posix("/tmp/out/shot.bmp");
  posix.SetBaseName("shot000");
  EXPECT_EQ(posix.FullPath(), "/tmp/out/shot000.bmp");
}

TEST(PathParts, LongPathsAndNamesAreKeptWhole) {
  // Far beyond the 255-character parts of the runtime's fixed buffers.
  const std::string dir = "/" + std::string(5000, 'd') + "/";
  const std::string base(3000, 'b');
  CPathParts parts(dir + base + "." + std::string(700, 'e'));
  EXPECT_EQ(parts.Directory(), dir);
  EXPECT_EQ(parts.BaseName(), base);
  // 701 is the dot plus the 700 letters after it.
  EXPECT_EQ(parts.Extension().size(), 701u);

  const std::string name(10000, 'n');
  parts.SetBaseName(name);
  EXPECT_EQ(parts.FullPath(), dir + name + "." + std::string(700, 'e'));
}

}  // namespace
}  // namespace qel
