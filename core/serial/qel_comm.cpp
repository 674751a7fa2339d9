/*
 * The channel is built first (member order); the protocol runs on it and passes failures to the
 * channel's Report.
 */
#include "core/serial/qel_comm.h"

namespace qel {

CQELCOMM::CQELCOMM(Profile& profile, ServiceUi& ui)
    : channel_(profile, ui),
      protocol_(channel_, [this](ProtocolError error) { channel_.Report(error); }) {}

CQELCOMM::~CQELCOMM() = default;

}  // namespace qel
