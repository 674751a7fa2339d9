#pragma once
// A scripted ServiceUi for tests: records every call as a line of text and
// answers questions from a queue (Cancel when the queue is empty), so a test
// can assert the exact sequence of messages and answers. Messages (Tell and
// Post) are also kept as a structured list; Post may come from any thread, so
// a test can wait, bounded, for them to arrive.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/service_ui.h"

namespace qel::test {

class ScriptedUi : public ServiceUi {
 public:
  struct Message {
    std::string text;
    Icon icon;
    bool posted;  // through Post rather than Tell
    bool operator==(const Message&) const = default;
  };

  // Answers for the next questions, in order.
  void Answers(std::initializer_list<Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  // Called at every Ask, before the answer is taken (e.g. to press Cancel).
  std::function<void(std::string_view)> onAsk;
  // Called at every Pump with the number of Pump calls so far.
  std::function<void(int)> onPump;

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override {
    if (onAsk) onAsk(text);
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer = Answer::Cancel;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    calls_.push_back("Ask " + std::string(text) + " [" + ButtonsName(buttons) + "," +
                     IconName(icon) + "] -> " + AnswerName(answer));
    return answer;
  }
  void Tell(std::string_view text, Icon icon) override {
    AddMessage("Tell", {std::string(text), icon, false});
  }
  void Post(std::string_view text, Icon icon) override {
    AddMessage("Post", {std::string(text), icon, true});
  }
  void Status(int stringId) override { Record("Status " + std::to_string(stringId)); }
  void BusyBegin(std::string_view text) override { Record("BusyBegin " + std::string(text)); }
  void BusyEnd() override { Record("BusyEnd"); }
  void ProgressBegin(int id) override { Record("ProgressBegin " + std::to_string(id)); }
  void ProgressInfo(std::string_view text) override { Record("ProgressInfo " + std::string(text)); }
  void ProgressRange(long lower, long upper) override {
    Record("ProgressRange " + std::to_string(lower) + ".." + std::to_string(upper));
  }
  void ProgressPosition(long position) override {
    Record("ProgressPosition " + std::to_string(position));
  }
  void ProgressStep() override { Record("ProgressStep"); }
  void ProgressEnd() override { Record("ProgressEnd"); }
  void Pump() override {
    const int n = ++pumps_;
    if (onPump) onPump(n);
  }
  int Pumps() const { return pumps_; }

  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Waits (bounded, so a broken caller fails the test instead of hanging it)
  // until `count` messages have arrived; returns those there are.
  std::vector<Message> WaitForMessages(
      size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
    return messages_;
  }
  // The texts of all messages, Tell and Post, in order.
  std::vector<std::string> Texts() const { return TextsOf(true); }
  // The texts of the Tell messages only.
  std::vector<std::string> Told() const { return TextsOf(false); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls that start with the given word ("Ask", "Tell", ...).
  std::vector<std::string> Calls(std::string_view kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (c.compare(0, kind.size(), kind) == 0 && c.size() > kind.size() && c[kind.size()] == ' ')
        out.push_back(c);
    }
    return out;
  }
  // Forgets the calls and messages so far (not the answers or pump count).
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    messages_.clear();
  }

  static std::string IconName(Icon icon) {
    switch (icon) {
      case Icon::None:
        return "none";
      case Icon::Information:
        return "information";
      case Icon::Warning:
        return "warning";
      case Icon::Exclamation:
        return "exclamation";
      case Icon::Question:
        return "question";
      case Icon::Stop:
        return "stop";
    }
    return "?";
  }
  static std::string ButtonsName(Buttons buttons) {
    switch (buttons) {
      case Buttons::Ok:
        return "ok";
      case Buttons::OkCancel:
        return "ok-cancel";
      case Buttons::RetryCancel:
        return "retry-cancel";
      case Buttons::YesNo:
        return "yes-no";
      case Buttons::YesNoCancel:
        return "yes-no-cancel";
    }
    return "?";
  }
  static std::string AnswerName(Answer answer) {
    switch (answer) {
      case Answer::Ok:
        return "ok";
      case Answer::Cancel:
        return "cancel";
      case Answer::Retry:
        return "retry";
      case Answer::Yes:
        return "yes";
      case Answer::No:
        return "no";
    }
    return "?";
  }

 private:
  void Record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
  }

  void AddMessage(std::string_view kind, Message m) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(kind) + " " + m.text + " [" + IconName(m.icon) + "]");
    messages_.push_back(std::move(m));
    changed_.notify_all();
  }
  std::vector<std::string> TextsOf(bool withPosted) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Message& m : messages_) {
      if (withPosted || !m.posted) out.push_back(m.text);
    }
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Answer> answers_;
  std::vector<std::string> calls_;
  std::vector<Message> messages_;
  std::atomic<int> pumps_{0};
};

}  // namespace qel::test
