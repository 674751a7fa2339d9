#pragma once
// A user interface that passes every call on to another one. A wrapper that
// changes what some calls do (keeps a text, wakes a loop, holds a message)
// derives from it and overrides only those.

#include "core/app/service_ui.h"

namespace qel {

class ForwardingServiceUi : public ServiceUi {
 public:
  explicit ForwardingServiceUi(ServiceUi& inner) : inner_(inner) {}

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override {
    return inner_.Ask(text, buttons, icon);
  }
  void Tell(std::string_view text, Icon icon) override { inner_.Tell(text, icon); }
  void Post(std::string_view text, Icon icon) override { inner_.Post(text, icon); }
  void Status(int stringId) override { inner_.Status(stringId); }
  void BusyBegin(std::string_view text) override { inner_.BusyBegin(text); }
  void BusyEnd() override { inner_.BusyEnd(); }
  void ProgressBegin(int captionStringId) override { inner_.ProgressBegin(captionStringId); }
  void ProgressInfo(std::string_view text) override { inner_.ProgressInfo(text); }
  void ProgressRange(long lower, long upper) override { inner_.ProgressRange(lower, upper); }
  void ProgressPosition(long position) override { inner_.ProgressPosition(position); }
  void ProgressStep() override { inner_.ProgressStep(); }
  void ProgressEnd() override { inner_.ProgressEnd(); }
  void Pump() override { inner_.Pump(); }

 protected:
  ServiceUi& Inner() { return inner_; }

 private:
  ServiceUi& inner_;
};

}  // namespace qel
