#pragma once
// A user interface that passes everything on to another one; a message from
// another thread (Post: the reader's fatal read error) also makes a pipe
// readable, so the terminal's poll loop wakes and looks at the channel. A
// terminal that tells the loss of the line itself (it waits for the device
// to come back) keeps such messages to itself and is only woken.

#include <atomic>

#include "core/app/forwarding_service_ui.h"

namespace qel::cli {

class WakingUi : public ForwardingServiceUi {
 public:
  WakingUi(ServiceUi& inner, int wakeFd) : ForwardingServiceUi(inner), wakeFd_(wakeFd) {}

  void Post(std::string_view text, Icon icon) override;

  // Whether messages from other threads are passed on (they always wake).
  void SetPassPosts(bool on) { passPosts_.store(on); }

 private:
  int wakeFd_;
  std::atomic<bool> passPosts_{true};
};

}  // namespace qel::cli
