// Any bytes given to the PCX reader either load a picture whose rows can all
// be read, or leave it empty with a reason.
#include <cstdint>
#include <cstdlib>

#include "core/image/dib_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::CDibBuffer dib;
  if (dib.ReadPcxData(data, size)) {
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
  return 0;
}
