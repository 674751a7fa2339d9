/*
 * Sends trace texts to an installed sink or, when there is none, to stderr if QELTERM_TRACE is
 * exactly "1". One mutex guards the sink both while tracing and while it is replaced.
 */
#include "core/app/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qel {
namespace {

bool TraceEnabledByEnvironment() {
  const char* value = std::getenv("QELTERM_TRACE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}

}  // namespace

void Trace(std::string_view text) {
  // The environment is read once, on the first trace, so changing it later has no effect.
  static const bool toStderr = TraceEnabledByEnvironment();
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
  } else if (toStderr) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  TraceSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace qel
