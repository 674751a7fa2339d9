#pragma once
// Writes a picture as a BMP file: "BM", the file size, the reserved words and
// the pixel offset, then the picture's block as it is held (info header,
// colour table, pixel rows bottom-up).

#include <filesystem>
#include <string>

namespace qel {

class CDibBuffer;

// The file is written under a temporary name and renamed, so it is complete
// or absent whenever the program stops; its folder must exist. False if the
// picture is empty or the file cannot be created or fully written; `reason`
// (when given) then holds why, without the path.
bool WriteBmpFile(const CDibBuffer& dib, const std::filesystem::path& path,
                  std::string* reason = nullptr);

}  // namespace qel
