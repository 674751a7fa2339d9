#pragma once
// Transmit Text File: sends a file to the board in 256-byte blocks through
// the channel's text write (so the ANSI-to-OEM conversion applies when it is
// on), with a busy window whose Cancel stops it after the block being
// written. Every byte of the file goes out once, in order, zero bytes too;
// the file is sent as long as it was when the transmit began.

#include <string>

#include "core/service/service_session.h"

namespace qel {

class ServiceFrame;
class ServiceUi;

class TextTransmit {
 public:
  static constexpr size_t kBlockSize = 256;
  TextTransmit(ServiceFrame& frame, ServiceUi& ui);

  // Sends the file. A file that cannot be opened is reported (its path and
  // what went wrong) and nothing is sent; so is anything that is not a
  // regular file (a folder, a device, a FIFO), which is refused without
  // waiting for it.
  ServiceResult Run(const std::string& path);

 private:
  // Drops what the board sent meanwhile. The terminal is paused for the
  // drain, so the display thread and the drain never read the ring at once.
  void DrainReceived(ServiceSession& session);

  ServiceFrame& frame_;
  ServiceUi& ui_;
};

}  // namespace qel
