/*
 * Builds the upload's user-facing messages from window numbers, sizes and paths; every per-window
 * failure text starts with one shared prefix that names the window.
 */
#include "core/upload/upload_texts.h"

namespace qel::texts {

namespace {
// The shared prefix: window 5 gives "Can't upload window 5: ", and each caller appends only its
// reason.
std::string Window(int window) {
  return "Can't upload window " + std::to_string(window) + ": ";
}
}  // namespace

std::string UnknownFormat(int window, int format) {
  return Window(window) + "its format " + std::to_string(format) +
         " is not one of 1, 3, 4, 8, 24 and 130";
}

std::string NoPicture(int window, int width, int height) {
  return Window(window) + "its size " + std::to_string(width) + " X " + std::to_string(height) +
         " holds no picture";
}

std::string NoMemory(int window, int width, int height) {
  return Window(window) + "not enough memory for a picture of " + std::to_string(width) + " X " +
         std::to_string(height);
}

std::string CantWrite(const std::string& path, const std::string& reason) {
  return "Can't write the picture to " + path + ": " + reason;
}

std::string RowError(int window, int row) {
  // The string_view constant is made a std::string first, because string_view has no operator+
  // with a string literal.
  return std::string(kRowError) + ": window " + std::to_string(window) + ", row " +
         std::to_string(row);
}

std::string WindowsNotRead(const std::vector<int>& windows) {
  // Runs of consecutive numbers are written "2 to 4".
  std::string list;
  for (size_t i = 0; i < windows.size();) {
    size_t end = i;
    while (end + 1 < windows.size() && windows[end + 1] == windows[end] + 1) ++end;
    if (!list.empty()) list += ", ";
    list += std::to_string(windows[i]);
    // Two consecutive numbers stay a comma pair, three or more collapse: {2, 3, 4, 7, 9, 10} gives
    // "2 to 4, 7, 9, 10".
    if (end > i) list += (end == i + 1 ? ", " : " to ") + std::to_string(windows[end]);
    i = end + 1;
  }
  // Number and verb follow the count of entries, not of runs: {4} gives "Window 4 ... was", {4, 5}
  // gives "Windows 4, 5 ... were".
  const bool one = windows.size() == 1;
  return (one ? "Window " : "Windows ") + list + " of the range " + (one ? "was" : "were") +
         " never read: the board answered with other window numbers";
}

std::string WindowAgain(int window) {
  return "The board answered with window " + std::to_string(window) + " again; the range ends here";
}

}  // namespace qel::texts
