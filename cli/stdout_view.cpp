#include "cli/stdout_view.h"

#include <unistd.h>

#include <cerrno>

namespace qel::cli {

void StdoutView::Write(const char* data, size_t size) {
  while (size > 0 && !broken_.load()) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_.store(true);
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void StdoutView::Apply(const AppendPlan& plan) {
  static constexpr char kErase[] = "\b \b";
  for (size_t i = 0; i < plan.erase && column_ > 0; ++i, --column_) Write(kErase, 3);

  const std::string& text = plan.text;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      Write(text.data() + start, i - start);
      Write("\n", 1);
      column_ = 0;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
  }
  Write(text.data() + start, text.size() - start);
  {
    std::lock_guard lock(mutex_);
    ++applies_;
  }
  written_.notify_all();
}

bool StdoutView::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    const uint64_t seen = applies_;
    if (!written_.wait_for(lock, quiet, [&] { return applies_ != seen; })) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace qel::cli
