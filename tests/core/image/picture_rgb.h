#pragma once
// Test helpers: the pixels of a loaded picture as red, green, blue bytes with
// the top line first, the form the image tools dump.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image/dib_buffer.h"

namespace qel::test {

inline std::vector<uint8_t> PictureRgb(const CDibBuffer& dib) {
  std::vector<uint8_t> out;
  out.reserve(size_t(dib.Width()) * size_t(dib.Height()) * 3);
  for (int y = 0; y < dib.Height(); ++y) {
    const uint8_t* row = dib.Row(y);
    for (int x = 0; x < dib.Width(); ++x) {
      int index = 0;
      switch (dib.BitCount()) {
        case 1:
          index = (row[x >> 3] >> (7 - (x & 7))) & 1;
          break;
        case 4:
          index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
          break;
        case 8:
          index = row[x];
          break;
        default: {
          const uint8_t* p = row + 3 * x;
          out.insert(out.end(), {p[2], p[1], p[0]});
          continue;
        }
      }
      const uint8_t* c = dib.ColorTable() + 4 * index;
      out.insert(out.end(), {c[2], c[1], c[0]});
    }
  }
  return out;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qel::test
