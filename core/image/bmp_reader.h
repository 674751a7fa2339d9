#pragma once
// Reads an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel (info header
// of 40 bytes or one of its longer versions, rows bottom-up or top-down) into
// a picture. Every length the file states is checked against the bytes it
// really holds before anything is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qel {

class CDibBuffer;

// Each returns why the file cannot be read (the picture is then empty), or
// an empty text when the picture holds the file's.
std::string ReadBmpFile(const std::filesystem::path& path, CDibBuffer& dib);
std::string ReadBmpBytes(const uint8_t* data, size_t size, CDibBuffer& dib);

}  // namespace qel
