/*
 * Tests CDibBuffer, which holds a picture as one packed block: a 40-byte info header, a colour
 * table of 4-byte blue, green, red, zero entries, then the pixel rows stored bottom-up. The tests
 * create buffers of many sizes and depths and check stride, colour count and row addresses. They
 * also save BMP files and read them back. Truncated or patched BMP and PCX bytes are fed to the
 * readers, and each refused read must leave the buffer empty with an error text. The fixture gives
 * each test its own temporary folder and removes it afterwards.
 */
#include "core/image/dib_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/core/image/picture_rgb.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

BitmapInfoHeader Info(int32_t w, int32_t h, uint16_t bits) {
  BitmapInfoHeader info;
  info.width = w;
  info.height = h;
  info.bitCount = bits;
  return info;
}

// Each byte is promoted to int before shifting. The top byte is widened to uint32_t first, so a
// value of 0x80 or more shifted by 24 cannot land in an int's sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

class DibBufferFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test name, so tests in one run never
    // share a folder.
    dir_ = fs::temp_directory_path() /
           ("qel_dib_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A picture of random pixels and colours.
  static void Fill(CDibBuffer& dib, unsigned seed) {
    // The same seed always gives the same picture. Every byte of each row up to the stride is
    // filled, padding included, so whole-block comparisons see every byte.
    std::mt19937 rnd(seed);
    for (int i = 0; i < dib.ColorCount() * 4; ++i) dib.ColorTable()[i] = uint8_t(rnd());
    for (int y = 0; y < dib.Height(); ++y) {
      for (uint32_t i = 0; i < dib.Stride(); ++i) dib.Row(y)[i] = uint8_t(rnd());
    }
  }

  // The seed comes from the size and depth; 7 x 5 at 8 bits gives 7*31 + 5*7 + 8 = 260. Failures
  // are recorded with EXPECT, so the caller still gets whatever bytes were written.
  std::vector<uint8_t> SavedBytes(int32_t w, int32_t h, uint16_t bits) {
    CDibBuffer dib;
    EXPECT_TRUE(dib.Create(Info(w, h, bits)));
    Fill(dib, unsigned(w * 31 + h * 7 + bits));
    const fs::path path = dir_ / "saved.bmp";
    EXPECT_TRUE(dib.SaveBmp(path));
    return test::FileBytes(path.string());
  }

  fs::path dir_;
};

struct StrideCase {
  int32_t width;
  uint16_t bits;
  uint32_t stride;
};

// Stride is width times bits rounded up to a whole number of 4-byte words. For example, 33 pixels
// at 1 bit are 33 bits, which need two words, so 8 bytes. 5 pixels at 24 bits are 15 bytes, padded
// to 16. 9 pixels at 16 bits are 18 bytes, padded to 20.
TEST(DibBuffer, StrideIsRowBitsRoundedToFourBytes) {
  const StrideCase cases[] = {{33, 1, 8},  {80, 4, 40}, {101, 8, 104}, {32, 1, 4},
                              {1, 24, 4},  {5, 24, 16}, {3, 4, 4},     {32767, 24, 98304},
                              {9, 16, 20}, {3, 32, 12}};
  for (const StrideCase& c : cases) {
    CDibBuffer dib;
    ASSERT_TRUE(dib.Create(Info(c.width, 2, c.bits))) << c.width << " at " << c.bits;
    EXPECT_EQ(dib.Stride(), c.stride) << c.width << " at " << c.bits;
    // Packed size is the 40-byte header, then 4 bytes per colour, then two rows, since every case
    // is two lines high.
    EXPECT_EQ(dib.PackedSize(), 40u + 4u * dib.ColorCount() + 2u * c.stride);
  }
}

// 1, 4 and 8 bits get a full 2, 16 or 256-entry table. 16, 24 and 32 bits get none, whatever
// clrUsed says.
TEST(DibBuffer, ColorCountFollowsBitCountOnly) {
  BitmapInfoHeader info = Info(4, 4, 8);
  info.clrUsed = 3;  // not consulted
  EXPECT_EQ(CDibBuffer::ColorCount(info), 256);
  const std::pair<uint16_t, int> cases[] = {{1, 2}, {4, 16}, {8, 256}, {16, 0}, {24, 0}, {32, 0}};
  for (auto [bits, count] : cases) {
    CDibBuffer dib;
    ASSERT_TRUE(dib.Create(Info(3, 3, bits)));
    EXPECT_EQ(dib.ColorCount(), count) << bits;
  }
}

TEST(DibBuffer, CreateRefusesImpossibleSizesAndStaysEmpty) {
  // Width and height must lie in 1..32767, and the depth must be one of those the colour-count
  // test accepts. 2, 0 and 64 bits are refused. 32767 squared at 24 or 32 bits passes the side
  // limits but is too large a block.
  const BitmapInfoHeader bad[] = {
      Info(0, 10, 8),         Info(-1, 10, 8),        Info(10, 0, 8),
      Info(10, -10, 8),       Info(32768, 1, 8),      Info(1, 32768, 8),
      Info(INT32_MAX, 1, 1),  Info(1, INT32_MAX, 24), Info(INT32_MIN, INT32_MIN, 8),
      Info(10, 10, 2),        Info(10, 10, 0),        Info(10, 10, 64),
      Info(32767, 32767, 24),  // 3.2 GB: over the block limit
      Info(32767, 32767, 32)};
  for (const BitmapInfoHeader& info : bad) {
    CDibBuffer dib;
    // Each refused create starts from a valid 8 x 8 picture, so the failure must also drop the old
    // contents, not just leave them.
    ASSERT_TRUE(dib.Create(Info(8, 8, 8)));
    EXPECT_FALSE(dib.Create(info)) << info.width << " x " << info.height << " at " << info.bitCount;
    EXPECT_TRUE(dib.IsEmpty());
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.Height(), 0);
    EXPECT_EQ(dib.PackedSize(), 0u);
    EXPECT_FALSE(dib.LastError().empty());
  }
}

TEST(DibBuffer, CreateStartsWithZeroColoursAndPixels) {
  CDibBuffer dib;
  // Two rounds on the same object: the second create must zero again the colours and pixels that
  // the first round filled with 0xA5.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(dib.Create(Info(33, 17, 8)));
    const uint8_t* data = dib.Block() + 40;
    // The 40 header bytes are skipped. Every colour and pixel byte after them must be zero.
    EXPECT_EQ(std::count(data, data + dib.PackedSize() - 40, 0), long(dib.PackedSize() - 40));
    std::memset(dib.ColorTable(), 0xA5, dib.PackedSize() - 40);  // stale for the next round
  }
}

TEST(DibBuffer, RowZeroIsTheLastStoredRow) {
  CDibBuffer dib;
  ASSERT_TRUE(dib.Create(Info(5, 3, 8)));
  // With three lines, row 0 (the top line) lies two strides into the pixel area, and row 2 lies at
  // its start.
  EXPECT_EQ(dib.Row(0), dib.Pixels() + 2 * dib.Stride());
  EXPECT_EQ(dib.Row(2), dib.Pixels());
  EXPECT_EQ(dib.ColorTable(), dib.Block() + 40);
  // An 8-bit table holds 256 entries of 4 bytes, so pixels begin 40 + 1024 bytes into the block.
  EXPECT_EQ(dib.Pixels(), dib.Block() + 40 + 1024);
}

TEST(DibBuffer, SetColorsCopiesTheTableAndIgnoresNull) {
  CDibBuffer dib;
  // At 4 bits the table has 16 entries, so SetColors copies 64 bytes. A null pointer leaves the
  // previous table in place.
  ASSERT_TRUE(dib.Create(Info(4, 4, 4)));
  std::vector<uint8_t> table(64);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 3);
  dib.SetColors(table.data());
  EXPECT_EQ(0, std::memcmp(dib.ColorTable(), table.data(), 64));
  dib.SetColors(nullptr);
  EXPECT_EQ(0, std::memcmp(dib.ColorTable(), table.data(), 64));
}

struct SaveCase {
  int32_t w, h;
  uint16_t bits;
  uint32_t pixelOffset;
};

TEST_F(DibBufferFiles, SavedFileIsHeaderThenBlock) {
  // The pixel offset is 14 + 40 + 4 bytes per colour: 62 at 1 bit, 118 at 4 bits, 1078 at 8 bits
  // and 54 at 24 bits.
  const SaveCase cases[] = {{320, 240, 1, 62}, {80, 7, 4, 118}, {101, 9, 8, 1078}, {13, 5, 24, 54}};
  for (const SaveCase& c : cases) {
    CDibBuffer dib;
    ASSERT_TRUE(dib.Create(Info(c.w, c.h, c.bits)));
    Fill(dib, c.bits);
    ASSERT_TRUE(dib.SaveBmp(dir_ / "a.bmp"));
    const std::vector<uint8_t> file = test::FileBytes((dir_ / "a.bmp").string());
    ASSERT_EQ(file.size(), 14 + dib.PackedSize()) << c.bits;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // The file header stores the whole file size at offset 2 and zero in the reserved bytes at 6.
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 6), 0u);
    EXPECT_EQ(Le32(file, 10), c.pixelOffset);
    EXPECT_EQ(0, std::memcmp(file.data() + 14, dib.Block(), dib.PackedSize()));
  }
  CDibBuffer one;
  ASSERT_TRUE(one.Create(Info(320, 240, 1)));
  // 320 pixels at 1 bit make 40 bytes a row with no padding, so the file is 14 + 40 + 8 + 40 * 240
  // bytes.
  EXPECT_EQ(one.PackedSize() + 14, 14u + 40u + 8u + 40u * 240u);
}

TEST_F(DibBufferFiles, WritingRowZeroChangesTheLastRowOfTheFile) {
  CDibBuffer dib;
  ASSERT_TRUE(dib.Create(Info(6, 4, 8)));
  // Each line gets its own byte, 0x10 plus its row number. Row 0 is then overwritten with 0xAB. A
  // width of 6 pads each row to 8 bytes.
  for (int y = 0; y < 4; ++y) std::memset(dib.Row(y), 0x10 + y, dib.Stride());
  std::memset(dib.Row(0), 0xAB, dib.Stride());
  ASSERT_TRUE(dib.SaveBmp(dir_ / "r.bmp"));
  const std::vector<uint8_t> file = test::FileBytes((dir_ / "r.bmp").string());
  ASSERT_EQ(file.size(), 1078u + 4 * 8);
  EXPECT_EQ(file[file.size() - 1], 0xAB);
  // Row 0 fills the file's last 8 bytes. The byte before them belongs to row 1 (0x11), and the
  // first pixel byte at 1078 belongs to row 3 (0x13).
  EXPECT_EQ(file[file.size() - 8], 0xAB);
  EXPECT_EQ(file[file.size() - 9], 0x11);
  EXPECT_EQ(file[1078], 0x13);  // the bottom line comes first
}

TEST_F(DibBufferFiles, SaveAndReadGiveTheSameBlock) {
  // 16 and 32 bits are left out: the header tests below show the reader refuses both.
  for (uint16_t bits : {1, 4, 8, 24}) {
    CDibBuffer dib;
    ASSERT_TRUE(dib.Create(Info(37, 11, bits)));
    Fill(dib, bits);
    ASSERT_TRUE(dib.SaveBmp(dir_ / "t.bmp"));
    CDibBuffer back;
    ASSERT_TRUE(back.ReadBmp(dir_ / "t.bmp")) << back.LastError();
    EXPECT_TRUE(back.LastError().empty());
    ASSERT_EQ(back.PackedSize(), dib.PackedSize());
    EXPECT_EQ(0, std::memcmp(back.Block(), dib.Block(), dib.PackedSize())) << bits;
  }
}

TEST_F(DibBufferFiles, SaveFailsWhereNoFileCanBeMade) {
  CDibBuffer dib;
  // Fails on an empty buffer, on a path whose folders do not exist, and on a path that is the
  // folder itself.
  EXPECT_FALSE(dib.SaveBmp(dir_ / "empty.bmp"));  // nothing to save
  ASSERT_TRUE(dib.Create(Info(4, 4, 8)));
  EXPECT_FALSE(dib.SaveBmp(dir_ / "no" / "such" / "dir.bmp"));
  EXPECT_FALSE(dib.SaveBmp(dir_));
}

TEST_F(DibBufferFiles, ReadersFailOnMissingFilesAndFolders) {
  CDibBuffer dib;
  EXPECT_FALSE(dib.ReadBmp(dir_ / "missing.bmp"));
  EXPECT_FALSE(dib.LastError().empty());
  EXPECT_FALSE(dib.ReadPcx(dir_ / "missing.pcx"));
  EXPECT_TRUE(dib.IsEmpty());
  // A folder is no picture (it opens as a stream of unknown length).
  EXPECT_FALSE(dib.ReadBmp(dir_));
  EXPECT_FALSE(dib.ReadPcx(dir_));
  EXPECT_TRUE(dib.IsEmpty());
}

TEST_F(DibBufferFiles, EveryTruncationOfABmpIsRefused) {
  for (uint16_t bits : {1, 8, 24}) {
    const std::vector<uint8_t> file = SavedBytes(7, 5, bits);
    CDibBuffer dib;
    // Every prefix from zero bytes up to one short of the whole file must fail and leave the
    // buffer empty. Only the full file loads.
    for (size_t n = 0; n < file.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizers see any read past it.
      const std::vector<uint8_t> part(file.begin(), file.begin() + long(n));
      EXPECT_FALSE(dib.ReadBmpData(part.data(), part.size())) << bits << " bits, " << n;
      EXPECT_TRUE(dib.IsEmpty());
    }
    EXPECT_TRUE(dib.ReadBmpData(file.data(), file.size()));
  }
  // And through a file on disk.
  std::vector<uint8_t> file = SavedBytes(7, 5, 8);
  // The file on disk lacks just its last pixel byte.
  file.resize(file.size() - 1);
  const fs::path path = dir_ / "short.bmp";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  CDibBuffer dib;
  EXPECT_FALSE(dib.ReadBmp(path));
  EXPECT_TRUE(dib.IsEmpty());
}

struct Patch {
  const char* what;
  size_t at;
  int bytes;  // 2 or 4
  uint32_t value;
};

TEST_F(DibBufferFiles, HostileBmpHeadersAreRefused) {
  // Each patch overwrites one field of a valid 9 x 6 8-bit file. The offsets are: 10 pixel offset,
  // 14 header size, 18 width, 22 height, 28 bit count, 30 compression. At 9 pixels a row takes 12
  // bytes, so 7 rows need 84 bytes where the file has 72. An offset of 1000 falls inside the
  // table, which ends at 1078.
  const std::vector<uint8_t> good = SavedBytes(9, 6, 8);
  const Patch patches[] = {
      {"magic", 0, 2, 0x4142},
      {"width 0", 18, 4, 0},
      {"negative width", 18, 4, uint32_t(-9)},
      {"width over 32767", 18, 4, 40000},
      {"width beyond the file", 18, 4, 30000},
      {"height 0", 22, 4, 0},
      {"most negative height", 22, 4, 0x80000000u},
      {"height beyond the file", 22, 4, 7},
      {"top-down height beyond the file", 22, 4, uint32_t(-7)},
      {"16 bits", 28, 2, 16},
      {"32 bits", 28, 2, 32},
      {"2 bits", 28, 2, 2},
      {"run-length coded", 30, 4, 1},
      {"bit fields", 30, 4, 3},
      {"core header", 14, 4, 12},
      {"huge header", 14, 4, 0x7FFFFFF0},
      {"pixel offset past the end", 10, 4, 0xFFFFFFF0u},
      {"pixel offset into the header", 10, 4, 20},
      {"pixel offset into the colour table", 10, 4, 1000},
  };
  for (const Patch& p : patches) {
    std::vector<uint8_t> file = good;
    if (p.bytes == 2) {
      PutLe16(file, p.at, uint16_t(p.value));
    } else {
      PutLe32(file, p.at, p.value);
    }
    CDibBuffer dib;
    // The buffer first holds a valid 2 x 2 picture, so a refused read must also clear what was
    // there.
    ASSERT_TRUE(dib.Create(Info(2, 2, 8)));
    EXPECT_FALSE(dib.ReadBmpData(file.data(), file.size())) << p.what;
    EXPECT_TRUE(dib.IsEmpty()) << p.what;
    EXPECT_FALSE(dib.LastError().empty()) << p.what;
  }
}

TEST_F(DibBufferFiles, ShortColourTableAndTopDownRowsAreRead) {
  // An 8-bit file that stores only the two colours it uses, rows top-down.
  std::vector<uint8_t> file(14 + 40 + 8 + 4 * 2);
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(file, 2, uint32_t(file.size()));
  PutLe32(file, 10, 14 + 40 + 8);
  PutLe32(file, 14, 40);
  PutLe32(file, 18, 3);
  PutLe32(file, 22, uint32_t(-2));
  PutLe16(file, 26, 1);
  PutLe16(file, 28, 8);
  PutLe32(file, 46, 2);
  const uint8_t table[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::memcpy(&file[54], table, 8);
  const uint8_t rows[8] = {0, 1, 0, 0, 1, 1, 0, 0};  // top line first
  std::memcpy(&file[62], rows, 8);

  CDibBuffer dib;
  ASSERT_TRUE(dib.ReadBmpData(file.data(), file.size())) << dib.LastError();
  EXPECT_EQ(dib.Height(), 2);
  // The reader stores the height as positive and clrUsed as 0, with a full 256-entry table. The
  // block is then an ordinary bottom-up picture.
  EXPECT_EQ(dib.Header().height, 2);  // kept bottom-up
  EXPECT_EQ(dib.Header().clrUsed, 0u);
  // Index 0 is stored as 10, 20, 30 (blue, green, red), so it reads as red 30, green 20, blue 10;
  // index 1 reads as 60, 50, 40. The top line {0, 1, 0} gives the first three triples, and {1, 1,
  // 0} gives the last three.
  EXPECT_EQ(test::PictureRgb(dib), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 30, 20, 10,  //
                                                         60, 50, 40, 60, 50, 40, 30, 20, 10}));
  // Only the two stored colours are filled in; the red byte of every later entry stays zero.
  for (int i = 2; i < 256; ++i) EXPECT_EQ(dib.ColorTable()[4 * i + 2], 0) << i;
}

// ---- PCX ----

struct PcxLayout {
  uint8_t bits = 8;
  uint8_t planes = 1;
  int16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  uint16_t bytesPerLine = 0;
  uint8_t encoding = 1;
};

// Byte 0 is the manufacturer (10), then version, encoding and bits per pixel. Offsets 4 to 11 hold
// the window as signed 16-bit values, so the width is xmax - xmin + 1. The 16-colour header
// palette at 16..63 gets the distinct values 200 down to 153. Plane count is at 65 and bytes per
// line at 66.
std::vector<uint8_t> PcxHeader(const PcxLayout& s) {
  std::vector<uint8_t> h(128);
  h[0] = 10;
  h[1] = 5;
  h[2] = s.encoding;
  h[3] = s.bits;
  PutLe16(h, 4, uint16_t(s.xmin));
  PutLe16(h, 6, uint16_t(s.ymin));
  PutLe16(h, 8, uint16_t(s.xmax));
  PutLe16(h, 10, uint16_t(s.ymax));
  for (int i = 0; i < 48; ++i) h[16 + i] = uint8_t(200 - i);
  h[65] = s.planes;
  PutLe16(h, 66, s.bytesPerLine);
  return h;
}

// A 4 x 3 8-bit picture: lines {1 2 3 0xC5}, {7 7 7 7}, {7 7 8 8}, coded with
// a literal 0xC5 escaped as a run of one, and a run that crosses a line end.
std::vector<uint8_t> SmallPcx(bool palette) {
  PcxLayout s;
  s.xmax = 3;
  s.ymax = 2;
  s.bytesPerLine = 4;
  std::vector<uint8_t> f = PcxHeader(s);
  // A byte with its top two bits set is a count in its low six bits, and the next byte is repeated
  // that many times. 0xC1 0xC5 is one 0xC5. 0xC6 7 gives six 7s: four fill the second line and two
  // begin the third, before the literal 8, 8.
  const uint8_t coded[] = {1, 2, 3, 0xC1, 0xC5, 0xC6, 7, 8, 8};
  f.insert(f.end(), std::begin(coded), std::end(coded));
  if (palette) {
    // Marker 12, then 768 palette bytes: red j, green 255 - j, blue 7.
    f.push_back(12);
    for (int j = 0; j < 256; ++j) f.insert(f.end(), {uint8_t(j), uint8_t(255 - j), uint8_t(7)});
  }
  return f;
}

TEST(DibBufferPcx, DecodesRunsAndReadsThePalette) {
  const std::vector<uint8_t> f = SmallPcx(true);
  CDibBuffer dib;
  ASSERT_TRUE(dib.ReadPcxData(f.data(), f.size())) << dib.LastError();
  ASSERT_EQ(dib.Width(), 4);
  ASSERT_EQ(dib.Height(), 3);
  EXPECT_EQ(dib.BitCount(), 8);
  const uint8_t lines[3][4] = {{1, 2, 3, 0xC5}, {7, 7, 7, 7}, {7, 7, 8, 8}};
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(dib.Row(y), lines[y], 4)) << y;
  // Red j, green 255 - j, blue 7, stored blue, green, red, 0.
  const uint8_t c5[4] = {7, 255 - 0xC5, 0xC5, 0};
  EXPECT_EQ(0, std::memcmp(dib.ColorTable() + 4 * 0xC5, c5, 4));
}

TEST(DibBufferPcx, EightBitsWithoutPaletteMarkerAreGreyNotHeaderColours) {
  std::vector<uint8_t> f = SmallPcx(false);
  // Without a palette, the 8-bit picture gets a grey ramp, not the 16 distinct header colours.
  f.insert(f.end(), 800, 0x55);  // trailing bytes, no marker 12 anywhere it counts
  CDibBuffer dib;
  ASSERT_TRUE(dib.ReadPcxData(f.data(), f.size())) << dib.LastError();
  for (int j = 0; j < 256; ++j) {
    const uint8_t grey[4] = {uint8_t(j), uint8_t(j), uint8_t(j), 0};
    EXPECT_EQ(0, std::memcmp(dib.ColorTable() + 4 * j, grey, 4)) << j;
  }
  // A marker with a short palette after it is no palette either.
  std::vector<uint8_t> cut = SmallPcx(true);
  // Dropping 10 bytes leaves the marker followed by only 758 palette bytes. That is treated as no
  // palette, so entry 9 is grey 9 rather than blue 7.
  cut.resize(cut.size() - 10);
  ASSERT_TRUE(dib.ReadPcxData(cut.data(), cut.size()));
  EXPECT_EQ(dib.ColorTable()[4 * 9], 9);
}

TEST(DibBufferPcx, OnlyManufacturerTenIsPcx) {
  std::vector<uint8_t> f = SmallPcx(true);
  CDibBuffer dib;
  // A first byte other than 10 is refused by the PCX reader, and the BMP reader refuses it too
  // because it lacks "BM". A PCX file starting "BM" is still no PCX.
  f[0] = 11;
  EXPECT_FALSE(dib.ReadPcxData(f.data(), f.size()));
  EXPECT_FALSE(dib.ReadBmpData(f.data(), f.size()));
  f[0] = 'B';
  f[1] = 'M';
  EXPECT_FALSE(dib.ReadPcxData(f.data(), f.size()));
  EXPECT_TRUE(dib.IsEmpty());
}

TEST(DibBufferPcx, EveryTruncationBeforeTheLastLineIsRefused) {
  const std::vector<uint8_t> f = SmallPcx(false);
  CDibBuffer dib;
  // The file without a palette is 128 header bytes plus 9 coded bytes. Every prefix up to 136
  // bytes leaves the third line unfinished or the header incomplete, and must fail.
  for (size_t n = 0; n < f.size(); ++n) {
    const std::vector<uint8_t> part(f.begin(), f.begin() + long(n));
    EXPECT_FALSE(dib.ReadPcxData(part.data(), part.size())) << n;
    EXPECT_TRUE(dib.IsEmpty()) << n;
  }
  EXPECT_TRUE(dib.ReadPcxData(f.data(), f.size()));
}

TEST(DibBufferPcx, HostileHeadersAreRefused) {
  struct Case {
    const char* what;
    PcxLayout layout;
  };
  // Layout fields in order: bits, planes, xmin, ymin, xmax, ymax, bytes per line, encoding. For
  // example, -32768..32767 spans 65536 pixels. 10 pixels at 8 bits need 10 bytes where a line
  // holds 4. 17 one-bit pixels need 3 bytes where 2 are given.
  const Case cases[] = {
      {"max before min", {8, 1, 5, 0, 4, 2, 4, 1}},
      {"height below 1", {8, 1, 0, 3, 3, 0, 4, 1}},
      {"width 65536", {8, 1, -32768, 0, 32767, 2, 65535, 1}},
      {"width over 32767", {8, 1, -100, 0, 32700, 2, 65535, 1}},
      {"line shorter than the width", {8, 1, 0, 0, 9, 2, 4, 1}},
      {"one-bit line too short", {1, 1, 0, 0, 16, 2, 2, 1}},
      {"two planes", {8, 2, 0, 0, 3, 2, 4, 1}},
      {"two bits", {2, 1, 0, 0, 3, 2, 4, 1}},
      {"encoding 2", {8, 1, 0, 0, 3, 2, 4, 2}},
      {"far more pixels than the file holds", {8, 3, 0, 0, 32000, 32000, 32002, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = PcxHeader(c.layout);
    // Every case gets the same 16 data bytes, far fewer than the last case's 32001 x 32001 pixels
    // in 3 planes.
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    CDibBuffer dib;
    EXPECT_FALSE(dib.ReadPcxData(f.data(), f.size())) << c.what;
    EXPECT_TRUE(dib.IsEmpty()) << c.what;
    EXPECT_FALSE(dib.LastError().empty()) << c.what;
  }
}

TEST(DibBufferPcx, PlainBytesRgbPlanesAndOffsetOrigin) {
  // Encoding 0, three planes (red, green, blue), origin not at 0, 0.
  PcxLayout s;
  s.planes = 3;
  s.encoding = 0;
  s.xmin = 100;
  s.xmax = 101;
  s.ymin = -5;
  s.ymax = -5;
  s.bytesPerLine = 2;
  // The window 100..101 by -5..-5 gives one line of 2 pixels. Each plane stores 2 bytes in turn:
  // red {0xC1, 0x02}, green {0xD3, 0x04}, blue {0xE5, 0x06}. Together they make a 24-bit picture.
  std::vector<uint8_t> f = PcxHeader(s);
  f.insert(f.end(), {0xC1, 0x02, 0xD3, 0x04, 0xE5, 0x06});  // plain: 0xC1 is data
  CDibBuffer dib;
  ASSERT_TRUE(dib.ReadPcxData(f.data(), f.size())) << dib.LastError();
  EXPECT_EQ(dib.BitCount(), 24);
  EXPECT_EQ(test::PictureRgb(dib), (std::vector<uint8_t>{0xC1, 0xD3, 0xE5, 0x02, 0x04, 0x06}));
}

TEST(DibBufferPcx, OneBitWithEqualHeaderColoursIsBlackOnWhite) {
  PcxLayout s;
  s.bits = 1;
  s.xmax = 7;
  s.bytesPerLine = 2;
  std::vector<uint8_t> f = PcxHeader(s);
  // With every header colour zero, both entries are equal, so the reader uses black for 0 and
  // white for 1. 0xA0 is 10100000, so pixel 0 is set and pixel 1 is clear.
  std::fill(f.begin() + 16, f.begin() + 64, 0);
  f.insert(f.end(), {0xA0, 0x00});
  CDibBuffer dib;
  ASSERT_TRUE(dib.ReadPcxData(f.data(), f.size()));
  const std::vector<uint8_t> rgb = test::PictureRgb(dib);
  EXPECT_EQ(rgb[0], 255);  // bit set: white
  EXPECT_EQ(rgb[3], 0);    // bit clear: black
  // Distinct header colours are used as they stand.
  f[16 + 3] = 1;
  ASSERT_TRUE(dib.ReadPcxData(f.data(), f.size()));
  EXPECT_EQ(test::PictureRgb(dib)[0], 1);
}

}  // namespace
}  // namespace qel
