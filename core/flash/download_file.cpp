#include "core/flash/download_file.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace qel {
namespace {

bool FileSize(std::FILE* file, uint64_t* size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

}  // namespace

DownloadRead ReadDownloadFile(const std::string& path, std::vector<uint8_t>* image) {
  image->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return DownloadRead::OpenFailed;
  struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
  } closer{file};

  uint64_t size = 0;
  if (!FileSize(file, &size)) return DownloadRead::OpenFailed;
  try {
    image->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return DownloadRead::NoMemory;
  } catch (const std::length_error&) {
    return DownloadRead::NoMemory;
  }
  const size_t got = size == 0 ? 0 : std::fread(image->data(), 1, image->size(), file);
  // The file must end exactly where its size said: a short read is an I/O
  // error or a file that shrank, a further byte a file that grew.
  const int extra = std::fgetc(file);
  if (got != image->size() || extra != EOF || std::ferror(file)) {
    image->clear();
    return DownloadRead::OpenFailed;
  }
  return DownloadRead::Ok;
}

uint32_t EraseLengthFor(uint64_t fileLength) {
  return static_cast<uint32_t>((fileLength / 1024 + 1) * 1024);
}

}  // namespace qel
