#pragma once
// The RFC 2217 back-end, "rfc2217://HOST:PORT": the serial server's port
// behind Telnet with the COM port control option. Opening negotiates the
// option (a server that refuses it is an error naming it); Configure sends
// the line settings, the flow control and a purge of the server's buffers
// and waits for the server to confirm the settings; a break is sent as
// break on, a quarter second, break off. Data is escaped and unescaped by
// the codec; negotiation the server starts later is answered from the
// reader thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/rfc2217_codec.h"
#include "core/net/tcp_port.h"

namespace qel::net {

class Rfc2217Port : public TcpPort {
 public:
  static constexpr size_t kEarlyLimit = 64 * 1024;

  Rfc2217Port() = default;

  int Configure(const PortSettings& settings, FlowControl flow) override;
  long Read(uint8_t* buffer, size_t max, int* error) override;
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override;
  unsigned TakeLineErrors() override;
  bool SendBreak() override;
  // After a failed Configure: the server, the settings and what it answered
  // (or that it did not answer in time).
  std::string ConfigureErrorText() const override { return configureError_; }

 protected:
  int AfterConnect() override;

 private:
  // Reads and decodes what the server sent until `deadline`, keeping the
  // data for Read (up to kEarlyLimit bytes), until `done` says so. Returns
  // 0, or the error that ended the wait.
  template <typename Done>
  int Exchange(Done done, Clock::time_point deadline);
  // Decodes raw bytes in place and sends the codec's answers; returns the
  // number of data bytes.
  size_t Decode(uint8_t* bytes, size_t length);
  bool Send(const std::vector<uint8_t>& bytes);

  std::mutex codecMutex_;  // the reader decodes while a writer encodes
  Rfc2217Codec codec_;
  std::vector<uint8_t> early_;  // data that came during a negotiation
  size_t earlyTaken_ = 0;
  bool settingsPending_ = false;  // the first Configure shares the open's deadline
  std::string configureError_;
  std::atomic<unsigned> lineErrors_{0};
};

}  // namespace qel::net
