/*
 * Turns file kinds into refusal texts: NotRegularText words a stat() mode, PrintableName escapes
 * names for messages, and OutputFileProblem checks a path to be written, naming every path it
 * reports through PrintableName.
 */
#include "core/app/file_kind.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qel {

std::string NotRegularText(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  if (S_ISCHR(mode)) return "a device, not a regular file";
#ifndef _WIN32
  if (S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
#else
  // On Windows a pipe is found by comparing the type bits _S_IFMT with _S_IFIFO.
  if ((mode & _S_IFMT) == _S_IFIFO) return "a pipe, not a regular file";
#endif
  return "not a regular file";
}

std::string PrintableName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  auto escape = [&out](unsigned char byte) {
    char item[8];
    std::snprintf(item, sizeof item, "\\x%02x", byte);
    out += item;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // At the last byte next is 0, so a trailing 0xc2 is copied as it is.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    // C0 controls and DEL become \xNN; a newline, for example, becomes \x0a.
    if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control in UTF-8 (U+009B is a terminal's CSI).
      escape(byte);
      escape(next);
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::optional<std::string> OutputFileProblem(const std::string& path, const std::string& what,
                                             const std::string& keep, const std::string& keepWhat) {
  namespace fs = std::filesystem;
  const std::string named = what + " '" + PrintableName(path) + "'";
  // An empty name is refused before the file system is asked.
  if (path.empty()) return what + " has no name";
  std::error_code error;
  const fs::path file(path);
  const fs::file_status status = fs::status(file, error);
  // fs::status follows links, so a link is judged by its target; a status error or a broken link
  // counts as missing and is checked as a new file.
  if (fs::exists(status)) {
    const char* kind = fs::is_directory(status)                                     ? "a folder"
                       : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
                       : fs::is_fifo(status)                                        ? "a FIFO"
                       : fs::is_socket(status)                                      ? "a socket"
                       : !fs::is_regular_file(status) ? "not a regular file"
                                                      : nullptr;
    if (kind != nullptr) return named + " is " + kind + "; give a new or regular file";
    // An error from fs::equivalent gives false, so only a proven match with keep is refused.
    if (!keep.empty() && fs::equivalent(file, fs::path(keep), error)) {
      return named + " is " + keepWhat + " '" + PrintableName(keep) + "' itself";
    }
    return std::nullopt;
  }
  // A name that ends in a separator names a folder.
  if (path.back() == '/' || path.back() == '\\') return named + " names a folder, not a file";
  fs::path folder = file.parent_path();
  // A name without a folder, such as 'report.txt', lies in the current folder.
  if (folder.empty()) folder = ".";
  const fs::file_status folderStatus = fs::status(folder, error);
  if (!fs::exists(folderStatus)) {
    return "the folder '" + PrintableName(folder.string()) + "' of " + named + " does not exist";
  }
  // For 'notes.txt/report' where notes.txt is a regular file, this refusal applies.
  if (!fs::is_directory(folderStatus)) {
    return named + " is not in a folder: '" + PrintableName(folder.string()) + "' is no folder";
  }
  return std::nullopt;
}

}  // namespace qel
