/*
 * Parses a BMP from a file or from memory through one template that reads by offset. It checks
 * every header field and stated length against the source size before it allocates the picture. It
 * then copies the colour table and the pixel rows, storing the header in a 40-byte, bottom-up
 * form. Each failure returns a reason, and the picture stays empty.
 */
#include "core/image/bmp_reader.h"

#include <cstring>

#include "core/image/byte_source.h"
#include "core/image/dib_buffer.h"
#include "core/image/little_endian.h"

namespace qel {
namespace {

template <class Source>
std::string ReadBmpFrom(Source& src, CDibBuffer& dib) {
  // Freeing first means every early return leaves the picture empty.
  dib.Free();
  constexpr size_t kFileHeader = CDibBuffer::kFileHeaderBytes;
  constexpr size_t kHead = kFileHeader + BitmapInfoHeader::kBytes;
  uint8_t head[kHead];
  // The signature is checked before the full header, so a short file that is not a BMP is reported
  // as "not a BMP file".
  if (src.Size() < 2) return "file too short for a BMP header";
  if (!src.Read(0, head, 2)) return "cannot read the file";
  if (head[0] != 'B' || head[1] != 'M') return "not a BMP file";
  if (!src.Read(0, head, kHead)) return "file too short for a BMP header";
  const uint64_t pixelOffset = Le32(head + 10);
  BitmapInfoHeader info = BitmapInfoHeader::Decode(head + kFileHeader);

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
      return "unsupported BMP info header of " + std::to_string(info.size) + " bytes";
  }
  if (info.compression != 0) return "compressed BMP files are not supported";
  if (info.bitCount != 1 && info.bitCount != 4 && info.bitCount != 8 && info.bitCount != 24) {
    return "BMP files with " + std::to_string(info.bitCount) + " bits per pixel are not supported";
  }
  // A negative height means the file stores its rows top-down. The value is widened to 64 bits so
  // that negating INT32_MIN cannot overflow.
  const bool topDown = info.height < 0;
  const int64_t height = topDown ? -int64_t{info.height} : int64_t{info.height};
  if (info.width <= 0 || height <= 0 || info.width > CDibBuffer::kMaxSide ||
      height > CDibBuffer::kMaxSide) {
    return "BMP picture size " + std::to_string(info.width) + " x " + std::to_string(info.height) +
           " is out of range";
  }
  const uint64_t stride = CDibBuffer::StrideFor(info.width, info.bitCount);
  const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
  const int fullTable = CDibBuffer::ColorCount(info);
  const int entries = (info.clrUsed > 0 && info.clrUsed < static_cast<uint32_t>(fullTable))
                          ? int(info.clrUsed)
                          : fullTable;
  const uint64_t tableOffset = kFileHeader + uint64_t{info.size};
  // For example, a 40-byte info header after the file header, with 256 entries, makes the table
  // end 1024 bytes after tableOffset.
  const uint64_t tableEnd = tableOffset + 4ull * static_cast<unsigned>(entries);
  if (tableEnd > src.Size()) return "BMP file ends inside its header or colour table";
  if (pixelOffset < tableEnd) return "BMP pixel offset points into its header";
  // The offset is checked against the size first, so the subtraction cannot wrap.
  if (pixelOffset > src.Size() || pixelBytes > src.Size() - pixelOffset) {
    return "BMP file holds fewer pixel bytes than its header describes";
  }

  // The stored header always describes a bottom-up picture with the full colour table, whatever
  // form the file used.
  BitmapInfoHeader stored = info;
  stored.size = 40;
  stored.height = static_cast<int32_t>(height);
  stored.planes = 1;
  stored.clrUsed = 0;
  stored.clrImportant = 0;
  if (!dib.Allocate(stored)) return dib.LastError();

  std::memset(dib.ColorTable(), 0, 4 * size_t(dib.ColorCount()));
  bool ok = src.Read(tableOffset, dib.ColorTable(), 4 * size_t(entries));
  // A bottom-up file already matches the stored row order, so a single read copies all rows.
  if (!topDown) {
    ok = ok && src.Read(pixelOffset, dib.Pixels(), static_cast<size_t>(pixelBytes));
  } else {
    // Row n of a top-down file starts n strides past the pixel offset and is copied row by row.
    for (int32_t n = 0; ok && n < dib.Height(); ++n) {
      ok = src.Read(pixelOffset + stride * static_cast<uint64_t>(n), dib.Row(n), dib.Stride());
    }
  }
  if (!ok) return "cannot read the BMP file";
  return {};
}

}  // namespace

std::string ReadBmpFile(const std::filesystem::path& path, CDibBuffer& dib) {
  FileSource src(path);
  // A file that cannot be opened also leaves the picture freed.
  if (!src.IsOpen()) {
    dib.Free();
    return "cannot open the file";
  }
  return ReadBmpFrom(src, dib);
}

std::string ReadBmpBytes(const uint8_t* data, size_t size, CDibBuffer& dib) {
  MemorySource src(data, size);
  return ReadBmpFrom(src, dib);
}

}  // namespace qel
