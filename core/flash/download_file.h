#pragma once
// The download file: read whole into memory before anything goes to the
// board, so a file that cannot be read whole is refused before block mode.

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

enum class DownloadRead { Ok, OpenFailed, NoMemory };

// Reads the whole file. OpenFailed covers a file that cannot be opened, an
// I/O error and a file that changes size while it is read.
DownloadRead ReadDownloadFile(const std::string& path, std::vector<uint8_t>* image);

// The erase length that makes room for a file: always at least one whole
// kilobyte more than the file, ((length div 1024) + 1) x 1024.
uint32_t EraseLengthFor(uint64_t fileLength);

}  // namespace qel
