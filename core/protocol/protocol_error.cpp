/*
 * Maps the four frame-level failure causes to the texts shown to the user.
 */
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
    // All other causes, None included, map to an empty text.
    default:
      return {};
  }
}

}  // namespace qel
