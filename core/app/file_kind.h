#pragma once
// What kind of file a path names, as the reasons the program gives when it
// refuses one: a file to read must be a regular file (a FIFO or a device
// would make a read wait or never end), and a file to write must be a new
// or regular one in a folder that exists (a device, a FIFO or a folder is
// never turned into something else).

#include <optional>
#include <string>

namespace qel {

// "a FIFO, not a regular file", "a device, not a regular file", ... for a
// stat() mode that is not a regular file's.
std::string NotRegularText(unsigned mode);

// Why `path` is no place for the program to write `what` (for example "the
// report"), or nothing when it is: an existing file must be a regular one
// and not `keep` (the download file, named as `keepWhat`, also reached
// through a link); a new one must be in a folder that exists (a missing
// folder is not made) and its name must not end in a separator. Names are
// shown with control characters escaped.
std::optional<std::string> OutputFileProblem(const std::string& path, const std::string& what,
                                             const std::string& keep = {},
                                             const std::string& keepWhat = {});

// A name as it may be printed in a message: control characters, DEL and
// C1 controls written as UTF-8 as \xNN.
std::string PrintableName(const std::string& name);

}  // namespace qel
