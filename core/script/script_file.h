#pragma once
// A script must be a regular file: a FIFO would hold up the program until
// someone writes to it, a device or a folder cannot be a script. Looked at
// without opening the file.

#include <string>

namespace qel {

// Why `path` cannot be run as a script: "a FIFO, not a regular file" and
// the like. Empty for a regular file, and for one that cannot be looked at
// (missing, say): opening it then tells why.
std::string ScriptFileProblem(const std::string& path);

}  // namespace qel
