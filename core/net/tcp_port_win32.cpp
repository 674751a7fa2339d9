// Network ports are not built for Windows in this version: opening one says
// so, everything else fails as on a closed port.

#include "core/net/net_error.h"
#include "core/net/tcp_port.h"

namespace qel::net {
namespace {
constexpr int kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
}

TcpPort::~TcpPort() = default;

int TcpPort::Open(const std::string&) {
  return kErrorNotSupported;
}
int TcpPort::Configure(const PortSettings&, FlowControl) {
  return kInvalidHandle;
}
long TcpPort::ReadSocket(uint8_t*, size_t, int* error) {
  *error = kInvalidHandle;
  return -1;
}
long TcpPort::Read(uint8_t* buffer, size_t max, int* error) {
  return ReadSocket(buffer, max, error);
}
TcpPort::Wake TcpPort::WaitSocket(int, bool) {
  return Wake::Readable;
}
void TcpPort::WaitReadable(int) {}
void TcpPort::Interrupt() {}
long TcpPort::WriteSocket(const uint8_t*, size_t, int, int* error, bool) {
  *error = kInvalidHandle;
  return -1;
}
long TcpPort::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  return WriteSocket(data, length, timeoutMs, error);
}
void TcpPort::Close() {}
int TcpPort::Connect(const std::string&, int) {
  return kErrorNotSupported;
}

}  // namespace qel::net
