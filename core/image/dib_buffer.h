#pragma once
// A packed device-independent bitmap: one heap block laid out exactly as a BMP
// file after its 14-byte file header (40-byte info header, colour table of
// ColorCount() entries of blue, green, red, 0, then the pixel rows bottom-up,
// each padded to the stride), plus a table of row pointers with line 0 at the
// top. Writes BMP files; reads uncompressed BMP and run-length PCX files
// (the file formats live beside it: bmp_writer.h, bmp_reader.h,
// pcx_reader.h).
//
// Every reader checks each length against the bytes the file really holds
// before it reads; a file that is truncated, hostile or in a form not read
// here leaves the buffer empty and LastError() says why.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qel {

// The 40-byte BITMAPINFOHEADER, as numbers. In the block and in files it is
// little-endian; Encode/Decode convert.
struct BitmapInfoHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;

  static constexpr size_t kBytes = 40;
  void Encode(uint8_t* out) const;
  static BitmapInfoHeader Decode(const uint8_t* in);
};

class CDibBuffer {
 public:
  static constexpr size_t kFileHeaderBytes = 14;
  static constexpr int32_t kMaxSide = 32767;
  // No picture block larger than this is made (1 GiB); Create refuses it.
  static constexpr uint64_t kMaxPackedSize = uint64_t{1} << 30;

  CDibBuffer() = default;
  CDibBuffer(const CDibBuffer&) = delete;
  CDibBuffer& operator=(const CDibBuffer&) = delete;
  virtual ~CDibBuffer();

  // 2, 16 or 256 for 1, 4 or 8 bits per pixel, else 0.
  static int ColorCount(const BitmapInfoHeader& header);
  int ColorCount() const { return colorCount_; }
  // ((width * bitCount + 31) / 32) * 4, or 0 when it cannot be represented.
  static uint64_t StrideFor(int32_t width, uint16_t bitCount);

  // Frees what is held and makes a picture from the header: width and height
  // 1..32767, bit count 1, 4, 8, 16, 24 or 32, block within kMaxPackedSize.
  // Colour table and pixels start as zeros. False (and empty) otherwise.
  bool Create(const BitmapInfoHeader& header);
  // Create without clearing the colour table and pixels, for the file
  // readers, which write every byte.
  bool Allocate(const BitmapInfoHeader& header);
  // Copies ColorCount() entries of 4 bytes; a null table does nothing.
  void SetColors(const uint8_t* table);
  void Free();

  bool IsEmpty() const { return block_ == nullptr; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t Stride() const { return stride_; }
  int BitCount() const { return bitCount_; }
  BitmapInfoHeader Header() const;

  // Line n counted from the top; callers pass 0 <= n < Height().
  uint8_t* Row(int n) { return rows_[static_cast<size_t>(n)]; }
  const uint8_t* Row(int n) const { return rows_[static_cast<size_t>(n)]; }

  // The block: header, colour table, pixels; PackedSize() bytes.
  const uint8_t* Block() const { return block_.get(); }
  uint8_t* ColorTable() { return colors_; }
  const uint8_t* ColorTable() const { return colors_; }
  uint8_t* Pixels() { return pixels_; }
  const uint8_t* Pixels() const { return pixels_; }
  size_t PackedSize() const;

  // Writes "BM", file size, reserved words and pixel offset, then the block.
  // False if the file cannot be created or fully written; `reason` (when
  // given) then holds the system's reason, without the path.
  bool SaveBmp(const std::filesystem::path& path, std::string* reason = nullptr) const;

  bool ReadBmp(const std::filesystem::path& path);
  bool ReadPcx(const std::filesystem::path& path);
  // The same readers over bytes in memory.
  bool ReadBmpData(const uint8_t* data, size_t size);
  bool ReadPcxData(const uint8_t* data, size_t size);

  // Why the last Create or read failed; empty after a success.
  const std::string& LastError() const { return error_; }

 private:
  bool Fail(std::string message);
  // The end of a read: empty `reason` is success, else the picture is
  // freed and LastError() gives the reason.
  bool Finish(std::string reason);

  std::unique_ptr<uint8_t[]> block_;
  std::unique_ptr<uint8_t*[]> rows_;
  uint8_t* colors_ = nullptr;
  uint8_t* pixels_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t stride_ = 0;
  int bitCount_ = 0;
  int colorCount_ = 0;
  std::string error_;
};

}  // namespace qel
