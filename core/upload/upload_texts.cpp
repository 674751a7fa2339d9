#include "core/upload/upload_texts.h"

namespace qel::texts {

namespace {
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

std::string CantWrite(const std::string& path) {
  return "Can't write the picture to " + path;
}

std::string WindowAgain(int window) {
  return "The board answered with window " + std::to_string(window) + " again; the range ends here";
}

}  // namespace qel::texts
