#pragma once
// Reads a PCX file (run-length coded or plain; 1 bit in one or four planes,
// 4 bits, 8 bits with the 256-colour palette or grey levels, 8 bits in three
// planes) into a picture. The header's sizes are checked against the bytes
// the file holds before the picture is made, and decoding never reads past
// the end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qel {

class CDibBuffer;

// Each returns why the file cannot be read (the picture is then empty), or
// an empty text when the picture holds the file's.
std::string ReadPcxFile(const std::filesystem::path& path, CDibBuffer& dib);
std::string ReadPcxBytes(const uint8_t* data, size_t size, CDibBuffer& dib);

}  // namespace qel
