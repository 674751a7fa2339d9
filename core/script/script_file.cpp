/*
 * Checks a script path's kind with stat, without opening it, and words any non-regular kind.
 */
#include "core/script/script_file.h"

#include <sys/stat.h>

#include "core/app/file_kind.h"

namespace qel {

std::string ScriptFileProblem(const std::string& path) {
  struct stat st {};
  // A path stat cannot read yields empty, leaving opening the file to report why.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  return NotRegularText(st.st_mode);
}

}  // namespace qel
