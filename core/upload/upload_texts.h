#pragma once
// The texts the upload shows, exactly as the user sees them.

#include <string>
#include <string_view>
#include <vector>

namespace qel::texts {

inline constexpr std::string_view kConnect = "Connect to QEL-Nx ...";
inline constexpr std::string_view kNoWindowInfo = "Can't get window information";
inline constexpr std::string_view kPaletteError = "Error while receiving palette";
inline constexpr std::string_view kRowError = "Error while receiving window data";
inline constexpr std::string_view kLineLost =
    "The connection to the board was lost; the upload has ended";

// A format code the upload cannot turn into a picture.
std::string UnknownFormat(int window, int format);
// A reported size with no pixels (zero or negative width or height).
std::string NoPicture(int window, int width, int height);
// A picture too large to make.
std::string NoMemory(int window, int width, int height);
// The picture could not be written, with the system's reason.
std::string CantWrite(const std::string& path, const std::string& reason);
// A row of a format without retries that did not come.
std::string RowError(int window, int row);
// Windows of the range the board never reported, its answers having
// carried the range past them.
std::string WindowsNotRead(const std::vector<int>& windows);
// The board answered with a window this Start has already uploaded.
std::string WindowAgain(int window);

}  // namespace qel::texts
