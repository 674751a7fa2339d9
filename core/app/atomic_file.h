#pragma once
// Replaces a file's contents atomically: the data goes to a temporary file in
// the same folder, is flushed to the disk and then renamed over the target,
// so a reader sees either the old file or the new one, never a torn one. The
// folder is created when it is missing. A symbolic link is followed and its
// target replaced; a read-only file is not replaced. Temporary files that a
// killed writer left behind are removed at the next write.

#include <string>
#include <string_view>

namespace qel {

// Returns true on success; on failure *error holds a clear text naming the
// file and the cause, and the old file is left as it was.
bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error);

// Creates the folder that holds `path` when it is missing. Returns false
// with *error naming the folder and the cause.
bool CreateParentFolder(const std::string& path, std::string* error);

}  // namespace qel
