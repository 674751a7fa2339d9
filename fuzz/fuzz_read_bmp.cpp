// Any bytes given to the BMP reader either load a picture whose rows can all
// be read, or leave it empty with a reason.
#include <cstddef>
#include <cstdint>

#include "core/image/dib_buffer.h"
#include "fuzz/fuzz_picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::CDibBuffer dib;
  qel::fuzz::CheckPictureRead(dib, dib.ReadBmpData(data, size));
  return 0;
}
