#include "cli/waking_ui.h"

#include <unistd.h>

namespace qel::cli {

void WakingUi::Post(std::string_view text, Icon icon) {
  if (passPosts_.load()) Inner().Post(text, icon);
  const char b = 1;
  ssize_t ignored = ::write(wakeFd_, &b, 1);  // a full pipe already wakes
  (void)ignored;
}

}  // namespace qel::cli
