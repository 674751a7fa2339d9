#pragma once
// What every picture reader must give for any bytes: either a picture whose
// rows and colour table can all be read, or an empty picture with a reason.

#include <cstdint>
#include <cstdlib>

#include "core/image/dib_buffer.h"

namespace qel::fuzz {

// `read`: what the reader returned. Aborts when the outcome breaks the rule.
inline void CheckPictureRead(const CDibBuffer& dib, bool read) {
  if (read) {
    unsigned sum = 0;
    for (int y = 0; y < dib.Height(); ++y) {
      const uint8_t* row = dib.Row(y);
      for (uint32_t i = 0; i < dib.Stride(); ++i) sum += row[i];
    }
    for (int i = 0; i < dib.ColorCount() * 4; ++i) sum += dib.ColorTable()[i];
    if (dib.PackedSize() == 0 || !dib.LastError().empty()) std::abort();
    (void)sum;
  } else if (!dib.IsEmpty() || dib.LastError().empty()) {
    std::abort();
  }
}

}  // namespace qel::fuzz
