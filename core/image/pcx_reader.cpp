#include "core/image/pcx_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image/byte_source.h"
#include "core/image/dib_buffer.h"
#include "core/image/little_endian.h"

namespace qel {
namespace {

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

std::string ReadPcxFile(const std::filesystem::path& path, CDibBuffer& dib) {
  dib.Free();
  // Run-length coding at worst doubles the bytes of the largest picture.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, 2 * CDibBuffer::kMaxPackedSize + 1024, bytes, error)) return error;
  return ReadPcxBytes(bytes.data(), bytes.size(), dib);
}

std::string ReadPcxBytes(const uint8_t* data, size_t size, CDibBuffer& dib) {
  dib.Free();
  PcxHeader head;
  if (std::string why = ReadPcxHeader(data, size, &head); !why.empty()) return why;

  BitmapInfoHeader info;
  info.width = head.width;
  info.height = head.height;
  info.bitCount = head.bitCount;
  if (!dib.Allocate(info)) return dib.LastError();

  PcxLines lines(data, size, head.runLength);
  std::vector<uint8_t> line(head.LineSize());
  for (int32_t k = 0; k < dib.Height(); ++k) {
    if (!lines.Next(line.data(), line.size())) return "PCX file ends inside its picture data";
    uint8_t* row = dib.Row(k);
    std::memset(row, 0, dib.Stride());
    LayPcxLine(head, line.data(), row);
  }
  ReadPcxColours(data, size, lines.Position(), dib.ColorCount(), dib.ColorTable());
  return {};
}

}  // namespace qel
