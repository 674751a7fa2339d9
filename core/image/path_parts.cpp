/*
 * Splits a path in the constructor into a drive letter, the directory through the last separator,
 * the extension from the last dot, and the base name that is left; SetBaseName joins them again.
 */
#include "core/image/path_parts.h"

#include <utility>

namespace qel {

namespace {
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

CPathParts::CPathParts(std::string path) : path_(std::move(path)) {
  std::string_view rest = path_;
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':') {
    drive_ = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  const size_t slash = rest.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    dir_ = std::string(rest.substr(0, slash + 1));
    rest.remove_prefix(slash + 1);
  }
  // Searched only after the directory is removed, so a dot in a folder name is not taken;
  // "a.tar.gz" gives ".gz".
  const size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos) {
    ext_ = std::string(rest.substr(dot));
    rest = rest.substr(0, dot);
  }
  base_ = std::string(rest);
}

void CPathParts::SetBaseName(const std::string& name) {
  base_ = name;
  path_ = drive_ + dir_ + base_ + ext_;
}

}  // namespace qel
