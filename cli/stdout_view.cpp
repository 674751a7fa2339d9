#include "cli/stdout_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/terminal/log_file.h"

namespace qel::cli {
namespace {

// Characters (not UTF-8 continuation bytes) in a piece of text.
size_t Characters(const char* data, size_t size) {
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) {
    count += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
  }
  return count;
}

constexpr char kErase[] = "\b \b";
// Text gathered for one write at most.
constexpr size_t kGather = 64 * 1024;

}  // namespace

StdoutView::StdoutView(int fd, int noticeFd, LogFile* log, LineStamper::Clock clock)
    : fd_(fd),
      noticeFd_(noticeFd),
      screenIsTerminal_(::isatty(fd) != 0),
      log_(log),
      stamper_(std::move(clock)) {
  stamped_.reserve(kDisplayBatch * 8);
  out_.reserve(kGather + kDisplayBatch * 8);
}

void StdoutView::Write(int fd, const char* data, size_t size) {
  while (size > 0 && !(fd == fd_ && broken_.load(std::memory_order_relaxed))) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fd == fd_) brokenError_.store(errno);
      if (fd == fd_ && !broken_.exchange(true) && wakeFd_ >= 0) {
        const char b = 1;
        ssize_t ignored = ::write(wakeFd_, &b, 1);
        (void)ignored;
      }
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

size_t StdoutView::TextLength() {
  std::lock_guard lock(mutex_);
  return column_;
}

size_t StdoutView::ColumnAfter(size_t column, std::string_view text) {
  if (text.empty()) return column;
  const void* cr = ::memrchr(text.data(), '\r', text.size());
  if (cr == nullptr) return column + Characters(text.data(), text.size());
  size_t next = static_cast<size_t>(static_cast<const char*>(cr) - text.data()) + 1;
  if (next < text.size() && text[next] == '\n') ++next;
  return Characters(text.data() + next, text.size() - next);
}

void StdoutView::Screen(std::string_view text) {
  // The line ends found with memchr, the text between them copied as a
  // block; what is gathered goes out when the loop has nothing more to show.
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (cr == nullptr) {
      out_.append(p, static_cast<size_t>(end - p));
      break;
    }
    out_.append(p, static_cast<size_t>(cr - p));
    out_.push_back('\n');
    p = cr + 1;
    if (p < end && *p == '\n') ++p;
  }
  if (out_.size() >= kGather) FlushLocked();
}

void StdoutView::FlushLocked() {
  if (out_.empty()) return;
  Write(fd_, out_.data(), out_.size());
  out_.clear();
}

void StdoutView::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void StdoutView::Apply(const AppendPlan& plan) {
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < plan.erase && column_ > 0; ++i, --column_) out_.append(kErase, 3);
    std::string_view text = plan.text;
    if (timestamps_.load()) {
      stamped_.clear();
      stamper_.Stamp(text, &stamped_);
      text = stamped_;
    }
    // The log first: what is on screen is in the log.
    if (log_ != nullptr) log_->Write(text);
    Screen(text);
    // Counted on the board's text: a backspace stops before a stamp.
    column_ = ColumnAfter(column_, plan.text);
    ++applies_;
  }
  written_.notify_all();
}

void StdoutView::KeyCode(std::string_view text) {
  Notice("key code " + std::string(text));
}

void StdoutView::Echo(std::string_view echo) {
  std::lock_guard lock(mutex_);
  for (const char c : echo) {
    if (c == '\b') {
      if (column_ > 0) {
        out_.append(kErase, 3);
        --column_;
      }
    } else if (c == '\n') {
      out_.push_back('\n');
      column_ = 0;
      stamper_.SetAtLineStart(true);
    } else {
      out_.push_back(c);
      column_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      stamper_.SetAtLineStart(false);  // the line began with typed keys
    }
  }
  FlushLocked();
}

void StdoutView::EndLineLocked() {
  FlushLocked();
  // Only a terminal shows stdout and the notices on one screen; a stdout
  // that goes elsewhere keeps exactly the display text.
  if (!screenIsTerminal_ || column_ == 0) return;
  Write(fd_, "\n", 1);
  column_ = 0;
  stamper_.SetAtLineStart(true);
}

void StdoutView::Notice(std::string_view text) {
  if (noticeFd_ < 0) return;
  std::lock_guard lock(mutex_);
  EndLineLocked();
  std::string line(text);
  line.push_back('\n');
  Write(noticeFd_, line.data(), line.size());
}

void StdoutView::Prompt(std::string_view text) {
  if (noticeFd_ < 0) return;
  std::lock_guard lock(mutex_);
  EndLineLocked();
  Write(noticeFd_, text.data(), text.size());
}

void StdoutView::EndLine() {
  std::lock_guard lock(mutex_);
  EndLineLocked();
}

void StdoutView::SetTimestamps(bool on) {
  std::lock_guard lock(mutex_);
  // A line under way gets no stamp; the next one starts with one.
  if (on && !timestamps_.load()) stamper_.SetAtLineStart(column_ == 0);
  timestamps_.store(on);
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
