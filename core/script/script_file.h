#pragma once
// A script must be a regular file: a FIFO would hold up the program until
// someone writes to it, a device or a folder cannot be a script. Looked at
// without opening the file.

#include <string>

namespace qel {

// Empty when `path` is a regular file; otherwise why it cannot be run as a
// script ("No such file or directory", "a FIFO, not a regular file").
std::string ScriptFileProblem(const std::string& path);

}  // namespace qel
