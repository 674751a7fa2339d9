/*
 * Builds the BMP file header in front of the picture's packed block and requires the target folder
 * to exist. It writes the whole file through ReplaceFileAtomically. On failure it reports a reason
 * with the path stripped out.
 */
#include "core/image/bmp_writer.h"

#include <cstdint>
#include <system_error>

#include "core/app/atomic_file.h"
#include "core/image/dib_buffer.h"
#include "core/image/little_endian.h"

namespace qel {

bool WriteBmpFile(const CDibBuffer& dib, const std::filesystem::path& path, std::string* reason) {
  std::string ignored;
  // A null reason is pointed at a local string, so the code below can write to it unconditionally.
  if (reason == nullptr) reason = &ignored;
  reason->clear();
  if (dib.IsEmpty()) {
    *reason = "there is no picture";
    return false;
  }
  constexpr size_t kFileHeader = CDibBuffer::kFileHeaderBytes;
  const size_t packed = dib.PackedSize();
  // The rest of the array is zero-initialised, so the reserved words at offsets 6 to 9 are zero.
  uint8_t head[kFileHeader] = {'B', 'M'};
  PutLe32(head + 2, static_cast<uint32_t>(kFileHeader + packed));
  // The pixel offset is the file header, plus the info header, plus 4 bytes per colour-table
  // entry.
  PutLe32(head + 10, static_cast<uint32_t>(kFileHeader + BitmapInfoHeader::kBytes +
                                           4 * size_t(dib.ColorCount())));
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  bytes.append(reinterpret_cast<const char*>(dib.Block()), packed);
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
  // For example, "cannot write 'out.bmp': disk full" yields "disk full". When the quoted path is
  // not found, the whole text is kept.
  const size_t at = error.find(quoted);
  *reason = at == std::string::npos ? error : error.substr(at + quoted.size());
  return false;
}

}  // namespace qel
