/*
 * Each reset step goes to stderr as one flushed line, unless quiet.
 */
#include "cli/step_printer.h"

#include <cstdio>

namespace qel::cli {

void StepPrinter::AddStep(std::string_view text) {
  if (quiet_) return;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace qel::cli
