#include "core/protocol/protocol_error.h"

namespace qel {

std::string_view ProtocolErrorText(ProtocolError error) {
  switch (error) {
    case ProtocolError::Rejected:
      return "CMD-ERROR";
    case ProtocolError::UnknownCode:
      return "CMD-UNKNOWN";
    case ProtocolError::WriteFailed:
      return "Error: WriteFile() failed";
    case ProtocolError::ShortWrite:
      return "Can't write all Bytes";
    default:
      return {};
  }
}

std::string_view ProtocolErrorName(ProtocolError error) {
  switch (error) {
    case ProtocolError::None:
      return "no error";
    case ProtocolError::Rejected:
      return "rejected by the board";
    case ProtocolError::UnknownCode:
      return "unknown acknowledgement code";
    case ProtocolError::WrongReply:
      return "wrong reply";
    case ProtocolError::Checksum:
      return "checksum error";
    case ProtocolError::Oversized:
      return "oversized frame";
    case ProtocolError::TimedOut:
      return "time-out";
    case ProtocolError::WriteFailed:
      return "write failed";
    case ProtocolError::ShortWrite:
      return "write timed out";
    case ProtocolError::Cancelled:
      return "cancelled";
    case ProtocolError::PortLost:
      return "port lost";
    case ProtocolError::BadRequest:
      return "request not sendable";
  }
  return "unknown";
}

}  // namespace qel
