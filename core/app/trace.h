#pragma once
// Debug traces (the debugger output of the channel and the block protocol).
// By default they go to stderr when the environment has QELTERM_TRACE=1, and
// nowhere otherwise. Tests install a sink to read them.

#include <functional>
#include <string_view>

namespace qel {

using TraceSink = std::function<void(std::string_view)>;

// Writes one trace text exactly as given (no line end is added).
void Trace(std::string_view text);

// Replaces the sink; an empty function restores the default. Returns the
// previous sink. Not meant to be called while other threads trace.
TraceSink SetTraceSink(TraceSink sink);

}  // namespace qel
