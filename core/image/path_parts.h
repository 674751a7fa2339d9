#pragma once
// A file path split into drive (or root name), directory, base name and
// extension, and rebuilt with a new base name. Both '/' and '\' separate
// directories on every platform; "X:" at the start is a drive. The parts are
// strings of any length.

#include <string>

namespace qel {

class CPathParts {
 public:
  explicit CPathParts(std::string path = {});

  // Drive and directory, with the directory's trailing separator
  // ("C:\pics\screen.bmp" gives "C:\pics\").
  std::string Directory() const { return drive_ + dir_; }
  const std::string& Drive() const { return drive_; }
  const std::string& BaseName() const { return base_; }
  // The extension with its dot, or empty.
  const std::string& Extension() const { return ext_; }
  // Replaces the base name and rebuilds the full path from the drive, the
  // directory, the new name and the old extension.
  void SetBaseName(const std::string& name);
  const std::string& FullPath() const { return path_; }

 private:
  std::string path_;
  std::string drive_;
  std::string dir_;
  std::string base_;
  std::string ext_;
};

}  // namespace qel
