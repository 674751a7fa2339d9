#include "core/image/dib_buffer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "core/app/atomic_file.h"

namespace qel {

namespace {

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Random access to bytes that lie in memory.
class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* dst, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(dst, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Random access to the bytes of an open file.
class FileSource {
 public:
  explicit FileSource(const std::filesystem::path& path) {
    // Only plain files: a folder opens as a stream on some systems.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    in_.open(path, std::ios::binary);
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    if (end < 0) {
      in_.close();
      return;
    }
    size_ = static_cast<uint64_t>(end);
    in_.seekg(0);
  }
  bool IsOpen() const { return in_.is_open(); }
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* dst, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// Reads a file of at most maxSize bytes into memory.
bool ReadWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error) {
  FileSource src(path);
  if (!src.IsOpen()) {
    error = "cannot open the file";
    return false;
  }
  if (src.Size() > maxSize || src.Size() > SIZE_MAX) {
    error = "file is too large for a picture";
    return false;
  }
  try {
    out.resize(static_cast<size_t>(src.Size()));
  } catch (const std::bad_alloc&) {
    error = "out of memory for the file";
    return false;
  }
  if (!src.Read(0, out.data(), out.size())) {
    error = "cannot read the file";
    return false;
  }
  return true;
}

// What a PCX file's 128-byte header says, as far as this reader needs it.
struct PcxHeader {
  static constexpr size_t kBytes = 128;
  bool runLength = false;
  int bits = 0;
  int planes = 0;
  int32_t width = 0;
  int32_t height = 0;
  size_t bytesPerLine = 0;
  uint16_t bitCount = 0;  // of the picture it becomes
  size_t LineSize() const { return bytesPerLine * size_t(planes); }
};

// Reads and checks the header against the file's size; the reason when the
// file cannot be read, empty when it can.
std::string ReadPcxHeader(const uint8_t* data, size_t size, PcxHeader* head) {
  if (!data || size < 1 || data[0] != 10) return "not a PCX file";
  if (size < PcxHeader::kBytes) return "file too short for a PCX header";
  // Encoding 1 is run-length coding; 0 (plain bytes) is written by some tools.
  if (data[2] > 1) return "unknown PCX encoding " + std::to_string(data[2]);
  head->runLength = data[2] == 1;
  const int bits = head->bits = data[3];
  const int planes = head->planes = data[65];
  const int32_t width = head->width =
      int32_t{static_cast<int16_t>(Le16(data + 8))} - static_cast<int16_t>(Le16(data + 4)) + 1;
  const int32_t height = head->height =
      int32_t{static_cast<int16_t>(Le16(data + 10))} - static_cast<int16_t>(Le16(data + 6)) + 1;
  const size_t bytesPerLine = head->bytesPerLine = Le16(data + 66);

  // The layouts read here, and the bit count each becomes.
  if (bits == 1 && planes == 1) {
    head->bitCount = 1;
  } else if ((bits == 1 && planes == 4) || (bits == 4 && planes == 1)) {
    head->bitCount = 4;
  } else if (bits == 8 && planes == 1) {
    head->bitCount = 8;
  } else if (bits == 8 && planes == 3) {
    head->bitCount = 24;
  } else {
    return "PCX files with " + std::to_string(planes) + " planes of " + std::to_string(bits) +
           " bits are not supported";
  }
  if (width <= 0 || height <= 0 || width > CDibBuffer::kMaxSide || height > CDibBuffer::kMaxSide) {
    return "PCX picture size " + std::to_string(width) + " x " + std::to_string(height) +
           " is out of range";
  }
  if (bytesPerLine < (static_cast<size_t>(width) * size_t(bits) + 7) / 8) {
    return "PCX line of " + std::to_string(bytesPerLine) + " bytes is too short for " +
           std::to_string(width) + " pixels";
  }
  // One coded byte pair gives at most 63 bytes (a plain byte one); a file
  // shorter than that cannot hold the picture it claims.
  if (uint64_t{head->LineSize()} * uint64_t(height) >
      uint64_t{size - PcxHeader::kBytes} * (head->runLength ? 63 : 1)) {
    return "PCX file is too short for its picture";
  }
  return {};
}

// The picture data after the header, one decoded line (all planes) at a
// time. A run may go on from one line into the next.
class PcxLines {
 public:
  PcxLines(const uint8_t* data, size_t size, bool runLength)
      : data_(data), size_(size), runLength_(runLength) {}

  // False when the file ends before the line is full.
  bool Next(uint8_t* line, size_t lineSize) {
    size_t i = 0;
    while (i < lineSize) {
      if (runLeft_) {
        const size_t n = std::min(runLeft_, lineSize - i);
        std::memset(line + i, runValue_, n);
        i += n;
        runLeft_ -= n;
        continue;
      }
      if (pos_ >= size_) return false;
      const uint8_t b = data_[pos_++];
      if (runLength_ && (b & 0xC0) == 0xC0) {
        if (pos_ >= size_) return false;
        runLeft_ = b & 0x3F;
        runValue_ = data_[pos_++];
      } else {
        line[i++] = b;
      }
    }
    return true;
  }
  // Where the picture data read so far ends.
  size_t Position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  bool runLength_;
  size_t pos_ = PcxHeader::kBytes;
  size_t runLeft_ = 0;
  uint8_t runValue_ = 0;
};

// Puts one decoded line into a cleared picture row.
void LayPcxLine(const PcxHeader& head, const uint8_t* line, uint8_t* row) {
  const size_t perLine = head.bytesPerLine;
  if (head.planes == 1) {
    std::memcpy(row, line, (size_t(head.width) * size_t(head.bits) + 7) / 8);
  } else if (head.bitCount == 4) {
    // Four bit planes, plane p giving bit p of the colour index.
    for (int32_t x = 0; x < head.width; ++x) {
      const size_t byte = size_t(x) >> 3;
      const int shift = 7 - (x & 7);
      int index = 0;
      for (int p = 0; p < 4; ++p) index |= ((line[p * perLine + byte] >> shift) & 1) << p;
      row[x >> 1] |= static_cast<uint8_t>((x & 1) ? index : index << 4);
    }
  } else {
    // Red, green and blue planes become blue, green, red pixels.
    for (int32_t x = 0; x < head.width; ++x) {
      row[3 * x + 0] = line[2 * perLine + size_t(x)];
      row[3 * x + 1] = line[perLine + size_t(x)];
      row[3 * x + 2] = line[size_t(x)];
    }
  }
}

// The colour table: the 256-colour palette after the picture data (`end`),
// or the 16 colours of the header.
void ReadPcxColours(const uint8_t* data, size_t size, size_t end, int colorCount, uint8_t* colors) {
  if (colorCount == 256) {
    // The 256-colour palette follows the picture data after a byte 12; some
    // writers leave bytes between, so the file's last 769 bytes count too.
    constexpr size_t kPalette = 1 + 768;
    size_t at = size;
    if (size - end >= kPalette && data[end] == 12) {
      at = end;
    } else if (size - end >= kPalette && data[size - kPalette] == 12) {
      at = size - kPalette;
    }
    for (int j = 0; j < 256; ++j) {
      uint8_t* c = colors + 4 * j;
      if (at != size) {
        const uint8_t* rgb = data + at + 1 + 3 * j;
        c[0] = rgb[2];
        c[1] = rgb[1];
        c[2] = rgb[0];
      } else {
        // No palette: the picture is grey levels.
        c[0] = c[1] = c[2] = static_cast<uint8_t>(j);
      }
      c[3] = 0;
    }
  } else if (colorCount > 0) {
    const uint8_t* pal = data + 16;
    for (int j = 0; j < colorCount; ++j) {
      uint8_t* c = colors + 4 * j;
      c[0] = pal[3 * j + 2];
      c[1] = pal[3 * j + 1];
      c[2] = pal[3 * j];
      c[3] = 0;
    }
    // A one-bit file whose two palette entries are the same colour (often
    // both zero) is black on white as every reader shows it.
    if (colorCount == 2 && std::memcmp(colors, colors + 4, 4) == 0) {
      const uint8_t bw[8] = {0, 0, 0, 0, 255, 255, 255, 0};
      std::memcpy(colors, bw, sizeof bw);
    }
  }
}

}  // namespace

void BitmapInfoHeader::Encode(uint8_t* out) const {
  PutLe32(out + 0, size);
  PutLe32(out + 4, static_cast<uint32_t>(width));
  PutLe32(out + 8, static_cast<uint32_t>(height));
  PutLe16(out + 12, planes);
  PutLe16(out + 14, bitCount);
  PutLe32(out + 16, compression);
  PutLe32(out + 20, sizeImage);
  PutLe32(out + 24, static_cast<uint32_t>(xPelsPerMeter));
  PutLe32(out + 28, static_cast<uint32_t>(yPelsPerMeter));
  PutLe32(out + 32, clrUsed);
  PutLe32(out + 36, clrImportant);
}

BitmapInfoHeader BitmapInfoHeader::Decode(const uint8_t* in) {
  BitmapInfoHeader h;
  h.size = Le32(in + 0);
  h.width = static_cast<int32_t>(Le32(in + 4));
  h.height = static_cast<int32_t>(Le32(in + 8));
  h.planes = Le16(in + 12);
  h.bitCount = Le16(in + 14);
  h.compression = Le32(in + 16);
  h.sizeImage = Le32(in + 20);
  h.xPelsPerMeter = static_cast<int32_t>(Le32(in + 24));
  h.yPelsPerMeter = static_cast<int32_t>(Le32(in + 28));
  h.clrUsed = Le32(in + 32);
  h.clrImportant = Le32(in + 36);
  return h;
}

CDibBuffer::~CDibBuffer() = default;

int CDibBuffer::ColorCount(const BitmapInfoHeader& header) {
  switch (header.bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

uint64_t CDibBuffer::StrideFor(int32_t width, uint16_t bitCount) {
  if (width <= 0) return 0;
  return ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
}

bool CDibBuffer::Fail(std::string message) {
  Free();
  error_ = std::move(message);
  return false;
}

bool CDibBuffer::Create(const BitmapInfoHeader& header) {
  if (!Allocate(header)) return false;
  // Rows not yet written show (and save) as colour 0, never as stale memory.
  std::memset(block_.get() + BitmapInfoHeader::kBytes, 0, PackedSize() - BitmapInfoHeader::kBytes);
  return true;
}

bool CDibBuffer::Allocate(const BitmapInfoHeader& header) {
  Free();
  error_.clear();
  if (header.width <= 0 || header.height <= 0 || header.width > kMaxSide ||
      header.height > kMaxSide) {
    return Fail("picture size " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " is out of range (1 to 32767 each way)");
  }
  switch (header.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return Fail("unsupported bit count " + std::to_string(header.bitCount));
  }
  const int colors = ColorCount(header);
  const uint64_t stride = StrideFor(header.width, header.bitCount);
  const uint64_t packed = BitmapInfoHeader::kBytes + 4ull * static_cast<unsigned>(colors) +
                          stride * static_cast<uint64_t>(header.height);
  if (packed > kMaxPackedSize) {
    return Fail("picture of " + std::to_string(packed) + " bytes is too large");
  }
  block_.reset(new (std::nothrow) uint8_t[packed]);
  rows_.reset(new (std::nothrow) uint8_t*[static_cast<size_t>(header.height)]);
  if (!block_ || !rows_) return Fail("out of memory for the picture");

  header.Encode(block_.get());
  colors_ = block_.get() + BitmapInfoHeader::kBytes;
  pixels_ = colors_ + 4 * colors;
  width_ = header.width;
  height_ = header.height;
  stride_ = static_cast<uint32_t>(stride);
  bitCount_ = header.bitCount;
  colorCount_ = colors;
  for (int32_t n = 0; n < height_; ++n) {
    rows_[static_cast<size_t>(n)] = pixels_ + static_cast<size_t>(height_ - 1 - n) * stride_;
  }
  return true;
}

void CDibBuffer::SetColors(const uint8_t* table) {
  if (table && colors_ && colorCount_) std::memcpy(colors_, table, 4 * size_t(colorCount_));
}

void CDibBuffer::Free() {
  block_.reset();
  rows_.reset();
  colors_ = pixels_ = nullptr;
  width_ = height_ = 0;
  stride_ = 0;
  bitCount_ = colorCount_ = 0;
}

BitmapInfoHeader CDibBuffer::Header() const {
  return block_ ? BitmapInfoHeader::Decode(block_.get()) : BitmapInfoHeader{};
}

size_t CDibBuffer::PackedSize() const {
  if (!block_) return 0;
  return BitmapInfoHeader::kBytes + 4 * size_t(colorCount_) + size_t(stride_) * size_t(height_);
}

bool CDibBuffer::SaveBmp(const std::filesystem::path& path, std::string* reason) const {
  std::string ignored;
  if (reason == nullptr) reason = &ignored;
  reason->clear();
  if (!block_) {
    *reason = "there is no picture";
    return false;
  }
  const size_t packed = PackedSize();
  uint8_t head[kFileHeaderBytes] = {'B', 'M'};
  PutLe32(head + 2, static_cast<uint32_t>(kFileHeaderBytes + packed));
  PutLe32(head + 10, static_cast<uint32_t>(kFileHeaderBytes + BitmapInfoHeader::kBytes +
                                           4 * size_t(colorCount_)));
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  bytes.append(reinterpret_cast<const char*>(block_.get()), packed);
  // Written under a temporary name and renamed: a picture on disk is
  // complete or absent, whenever the program stops.
  // The folder must be there already: a picture is saved where the user chose.
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ec)) {
    *reason = "the folder " + path.parent_path().string() + " does not exist";
    return false;
  }
  std::string error;
  if (ReplaceFileAtomically(path.string(), bytes, &error)) return true;
  // The writer's text names the file ("... 'PATH': reason"); the caller
  // names it itself.
  const std::string quoted = "'" + path.string() + "': ";
  const size_t at = error.find(quoted);
  *reason = at == std::string::npos ? error : error.substr(at + quoted.size());
  return false;
}

template <class Source>
bool CDibBuffer::ReadBmpFrom(Source& src) {
  Free();
  error_.clear();
  constexpr size_t kHead = kFileHeaderBytes + BitmapInfoHeader::kBytes;
  uint8_t head[kHead];
  if (src.Size() < 2) return Fail("file too short for a BMP header");
  if (!src.Read(0, head, 2)) return Fail("cannot read the file");
  if (head[0] != 'B' || head[1] != 'M') return Fail("not a BMP file");
  if (!src.Read(0, head, kHead)) return Fail("file too short for a BMP header");
  const uint64_t pixelOffset = Le32(head + 10);
  BitmapInfoHeader info = BitmapInfoHeader::Decode(head + kFileHeaderBytes);

  // 40: BITMAPINFOHEADER; 52, 56: its extensions; 108, 124: V4 and V5. All
  // share the first 40 bytes; the colour table follows the full header.
  switch (info.size) {
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      break;
    default:
      return Fail("unsupported BMP info header of " + std::to_string(info.size) + " bytes");
  }
  if (info.compression != 0) return Fail("compressed BMP files are not supported");
  if (info.bitCount != 1 && info.bitCount != 4 && info.bitCount != 8 && info.bitCount != 24) {
    return Fail("BMP files with " + std::to_string(info.bitCount) +
                " bits per pixel are not supported");
  }
  const bool topDown = info.height < 0;
  const int64_t height = topDown ? -int64_t{info.height} : int64_t{info.height};
  if (info.width <= 0 || height <= 0 || info.width > kMaxSide || height > kMaxSide) {
    return Fail("BMP picture size " + std::to_string(info.width) + " x " +
                std::to_string(info.height) + " is out of range");
  }
  const uint64_t stride = StrideFor(info.width, info.bitCount);
  const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
  const int fullTable = ColorCount(info);
  const int entries = (info.clrUsed > 0 && info.clrUsed < static_cast<uint32_t>(fullTable))
                          ? int(info.clrUsed)
                          : fullTable;
  const uint64_t tableOffset = kFileHeaderBytes + uint64_t{info.size};
  const uint64_t tableEnd = tableOffset + 4ull * static_cast<unsigned>(entries);
  if (tableEnd > src.Size()) return Fail("BMP file ends inside its header or colour table");
  if (pixelOffset < tableEnd) return Fail("BMP pixel offset points into its header");
  if (pixelOffset > src.Size() || pixelBytes > src.Size() - pixelOffset) {
    return Fail("BMP file holds fewer pixel bytes than its header describes");
  }

  BitmapInfoHeader stored = info;
  stored.size = 40;
  stored.height = static_cast<int32_t>(height);
  stored.planes = 1;
  stored.clrUsed = 0;
  stored.clrImportant = 0;
  if (!Allocate(stored)) return false;

  std::memset(colors_, 0, 4 * size_t(colorCount_));
  bool ok = src.Read(tableOffset, colors_, 4 * size_t(entries));
  if (!topDown) {
    ok = ok && src.Read(pixelOffset, pixels_, static_cast<size_t>(pixelBytes));
  } else {
    for (int32_t n = 0; ok && n < height_; ++n) {
      ok = src.Read(pixelOffset + stride * static_cast<uint64_t>(n), Row(n), stride_);
    }
  }
  if (!ok) return Fail("cannot read the BMP file");
  return true;
}

bool CDibBuffer::ReadBmp(const std::filesystem::path& path) {
  FileSource src(path);
  if (!src.IsOpen()) return Fail("cannot open the file");
  return ReadBmpFrom(src);
}

bool CDibBuffer::ReadBmpData(const uint8_t* data, size_t size) {
  MemorySource src(data, size);
  return ReadBmpFrom(src);
}

bool CDibBuffer::ReadPcx(const std::filesystem::path& path) {
  // Run-length coding at worst doubles the bytes of the largest picture.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, 2 * kMaxPackedSize + 1024, bytes, error)) return Fail(error);
  return ReadPcxData(bytes.data(), bytes.size());
}

bool CDibBuffer::ReadPcxData(const uint8_t* data, size_t size) {
  Free();
  error_.clear();
  PcxHeader head;
  if (std::string why = ReadPcxHeader(data, size, &head); !why.empty()) return Fail(why);

  BitmapInfoHeader info;
  info.width = head.width;
  info.height = head.height;
  info.bitCount = head.bitCount;
  if (!Allocate(info)) return false;

  PcxLines lines(data, size, head.runLength);
  std::vector<uint8_t> line(head.LineSize());
  for (int32_t k = 0; k < height_; ++k) {
    if (!lines.Next(line.data(), line.size())) return Fail("PCX file ends inside its picture data");
    uint8_t* row = Row(k);
    std::memset(row, 0, stride_);
    LayPcxLine(head, line.data(), row);
  }
  ReadPcxColours(data, size, lines.Position(), colorCount_, colors_);
  return true;
}

}  // namespace qel
