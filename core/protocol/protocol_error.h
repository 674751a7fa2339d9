#pragma once
// Why a block transfer or a device command failed. The commands keep their
// 0/1 results; the cause of the last failure is kept beside them, and the
// texts the user sees for a cause come from ProtocolErrorText alone.

#include <string_view>

namespace qel {

enum class ProtocolError {
  None,
  Rejected,     // the board answered with the reject code
  UnknownCode,  // the acknowledgement carried a code other than accept or reject
  WrongReply,   // a reply with another code, length or row than the request asks for
  Checksum,     // a frame whose checksum does not match its bytes
  Oversized,    // a frame announcing more than 1024 payload bytes
  TimedOut,     // the board stayed silent for the read's budget
  WriteFailed,  // the port refused the write
  ShortWrite,   // the write time-out ran out before every byte went out
  Cancelled,    // an abort request ended the read
  PortLost,     // the port's reader ended with a fatal error (device gone)
  BadRequest,   // the request cannot be sent (bad argument, zero erase length)
};

// The message shown when a transfer fails for this cause, or an empty text
// for causes the transfer itself reports silently.
std::string_view ProtocolErrorText(ProtocolError error);

}  // namespace qel
