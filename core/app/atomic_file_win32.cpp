/*
 * Windows writer of ReplaceFileAtomically: the data goes to a temporary file named after the
 * target and the process id, is flushed, then moved over the target with write-through. Any
 * failure deletes the temporary file and fills *error through Describe.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/app/atomic_file.h"

namespace qel {
namespace {

// "'PATH': reason", the system's reason as FormatMessage gives it, in the
// form the POSIX writer uses, so callers can cut the path off the same way.
std::string Describe(const std::string& what, const std::string& path, DWORD err) {
  char buffer[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, err, 0, buffer, sizeof buffer, nullptr);
  // length is 0 when FormatMessageA finds no text, so the fallback below names the code instead.
  std::string reason(buffer, length);
  // System messages end in a period and a line break; cutting them keeps the reason inside the
  // sentence.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "system error " + std::to_string(err);
  return what + " '" + path + "': " + reason;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  if (!CreateParentFolder(path, error)) return false;
  std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Describe("Cannot write a temporary file next to", path, GetLastError());
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    // Writes go in chunks of at most 1 MiB so each count fits a DWORD.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
    DWORD written = 0;
    ok = WriteFile(h, data.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  ok = ok && FlushFileBuffers(h);
  DWORD err = ok ? 0 : GetLastError();
  // The file was opened with share mode 0, so the handle is closed before MoveFileExA moves it.
  CloseHandle(h);
  if (ok && !MoveFileExA(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = GetLastError();
  }
  if (!ok) {
    DeleteFileA(temp.c_str());
    *error = Describe("Cannot save", path, err);
  }
  return ok;
}

}  // namespace qel
