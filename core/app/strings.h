#pragma once
// The program's string table: every fixed text shown to the user, keyed by
// its id (named in core/app/string_ids.h). Texts are stored exactly as they
// are shown.

#include <string>
#include <string_view>

#include "core/app/string_ids.h"

namespace qel {

// The text of a string id; an empty view for an id the table does not hold.
std::string_view LoadString(int id);

// "Failed to open file!" followed by the file and why: "Failed to open file!
// PATH: REASON".
std::string FailedToOpenText(std::string_view path, std::string_view reason);

}  // namespace qel
