#pragma once
// A user interface that passes everything on to another one; a message from
// another thread (Post: the reader's fatal read error) also makes a pipe
// readable, so the terminal's poll loop wakes and looks at the channel. A
// terminal that tells the loss of the line itself (it waits for the device
// to come back) keeps such messages to itself and is only woken.

#include <atomic>

#include "core/app/service_ui.h"

namespace qel::cli {

class WakingUi : public ServiceUi {
 public:
  WakingUi(ServiceUi& inner, int wakeFd) : inner_(inner), wakeFd_(wakeFd) {}

  Answer Ask(std::string_view t, Buttons b, Icon i) override { return inner_.Ask(t, b, i); }
  void Tell(std::string_view t, Icon i) override { inner_.Tell(t, i); }
  void Post(std::string_view text, Icon icon) override;
  void Status(int id) override { inner_.Status(id); }
  void BusyBegin(std::string_view t) override { inner_.BusyBegin(t); }
  void BusyEnd() override { inner_.BusyEnd(); }
  void ProgressBegin(int id) override { inner_.ProgressBegin(id); }
  void ProgressInfo(std::string_view t) override { inner_.ProgressInfo(t); }
  void ProgressRange(long l, long u) override { inner_.ProgressRange(l, u); }
  void ProgressPosition(long p) override { inner_.ProgressPosition(p); }
  void ProgressStep() override { inner_.ProgressStep(); }
  void ProgressEnd() override { inner_.ProgressEnd(); }
  void Pump() override { inner_.Pump(); }

  // Whether messages from other threads are passed on (they always wake).
  void SetPassPosts(bool on) { passPosts_.store(on); }

 private:
  ServiceUi& inner_;
  int wakeFd_;
  std::atomic<bool> passPosts_{true};
};

}  // namespace qel::cli
