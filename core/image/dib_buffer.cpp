/*
 * Allocate checks the header, sizes one block as info header, colour table and padded rows, and
 * builds row pointers that turn the bottom-up storage around so that Row(0) is the top line.
 * Create adds zero-filling to that. The Read methods hand the buffer to the BMP and PCX readers
 * and pass their reason text through Finish. Every failure path here goes through Fail, which
 * frees the picture and sets LastError.
 */
#include "core/image/dib_buffer.h"

#include <cstring>
#include <new>

#include "core/image/bmp_reader.h"
#include "core/image/bmp_writer.h"
#include "core/image/little_endian.h"
#include "core/image/pcx_reader.h"

namespace qel {

// Offsets follow the 40-byte BITMAPINFOHEADER layout; signed fields are stored as their
// two's-complement bit pattern.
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
  // Rounds the bits of a row up to whole 32-bit words: width 3 at 24 bits is 72 bits, (72+31)/32 =
  // 3 words, so the stride is 12 bytes.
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
  // Freeing first means a rejected header leaves no earlier picture behind.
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
  // Computed in 64 bits so the limit check sees the true size: at 32767 x 32767 and 32 bits the
  // rows alone come to about 4.29 billion bytes.
  const uint64_t packed = BitmapInfoHeader::kBytes + 4ull * static_cast<unsigned>(colors) +
                          stride * static_cast<uint64_t>(header.height);
  if (packed > kMaxPackedSize) {
    return Fail("picture of " + std::to_string(packed) + " bytes is too large");
  }
  // With nothrow new a failed allocation gives null, which is reported just below instead of being
  // thrown.
  block_.reset(new (std::nothrow) uint8_t[packed]);
  rows_.reset(new (std::nothrow) uint8_t*[static_cast<size_t>(header.height)]);
  if (!block_ || !rows_) return Fail("out of memory for the picture");

  // The header lives in the block's first 40 bytes, which Header() decodes again later.
  header.Encode(block_.get());
  colors_ = block_.get() + BitmapInfoHeader::kBytes;
  pixels_ = colors_ + 4 * colors;
  width_ = header.width;
  height_ = header.height;
  stride_ = static_cast<uint32_t>(stride);
  bitCount_ = header.bitCount;
  colorCount_ = colors;
  for (int32_t n = 0; n < height_; ++n) {
    // Storage is bottom-up: with height 3, row 0 points at offset 2*stride and row 2 at the start
    // of the pixels.
    rows_[static_cast<size_t>(n)] = pixels_ + static_cast<size_t>(height_ - 1 - n) * stride_;
  }
  return true;
}

void CDibBuffer::SetColors(const uint8_t* table) {
  // Does nothing at 16, 24 and 32 bits, where colorCount_ is 0.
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
  // The same sum as in Allocate, rebuilt from the stored fields, which were already checked
  // against kMaxPackedSize.
  return BitmapInfoHeader::kBytes + 4 * size_t(colorCount_) + size_t(stride_) * size_t(height_);
}

bool CDibBuffer::SaveBmp(const std::filesystem::path& path, std::string* reason) const {
  return WriteBmpFile(*this, path, reason);
}

bool CDibBuffer::Finish(std::string reason) {
  // A non-empty reason from a reader frees whatever it had allocated.
  if (!reason.empty()) return Fail(std::move(reason));
  error_.clear();
  return true;
}

bool CDibBuffer::ReadBmp(const std::filesystem::path& path) {
  return Finish(ReadBmpFile(path, *this));
}

bool CDibBuffer::ReadBmpData(const uint8_t* data, size_t size) {
  return Finish(ReadBmpBytes(data, size, *this));
}

bool CDibBuffer::ReadPcx(const std::filesystem::path& path) {
  return Finish(ReadPcxFile(path, *this));
}

bool CDibBuffer::ReadPcxData(const uint8_t* data, size_t size) {
  return Finish(ReadPcxBytes(data, size, *this));
}

}  // namespace qel
