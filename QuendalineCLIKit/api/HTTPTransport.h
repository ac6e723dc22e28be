#pragma once

#include "api/APIRequest.h"
#include "api/APIResponse.h"

namespace quendaline {

// The seam between the request code and the network: one exchange per call,
// no retry. Every HTTP answer, whatever its status, is a successful send.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // Blocks until the exchange ends. Throws CLIError "transport_error" when it
  // fails (no connection, TLS, time-out, a broken answer).
  virtual APIResponse send(const APIRequest& request) = 0;
};

}  // namespace quendaline
