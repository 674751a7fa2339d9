#pragma once
// The texts the upload shows, exactly as the user sees them.

#include <string>
#include <string_view>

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
// The picture could not be written.
std::string CantWrite(const std::string& path);
// The board answered with a window this Start has already uploaded.
std::string WindowAgain(int window);

}  // namespace qel::texts
