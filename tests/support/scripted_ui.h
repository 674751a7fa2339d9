#pragma once
// A scripted ServiceUi for tests: records every call as a line of text and
// answers questions from a queue (Cancel when the queue is empty), so a test
// can assert the exact sequence of messages and answers.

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
  // Answers for the next questions, in order.
  void Answers(std::initializer_list<Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  // Called at every Ask, before the answer is taken (e.g. to press Cancel).
  std::function<void(std::string_view)> onAsk;
  // Called at every Pump.
  std::function<void()> onPump;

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
    Record("Tell " + std::string(text) + " [" + IconName(icon) + "]");
  }
  void Post(std::string_view text, Icon icon) override {
    Record("Post " + std::string(text) + " [" + IconName(icon) + "]");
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
    if (onPump) onPump();
  }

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
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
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

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> calls_;
};

}  // namespace qel::test
