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
  // fails (no connection, TLS, time-out, a broken answer). A body past the
  // request's inline limit is not a failure: the answer says what became of
  // it (APIResponse::oversized). A transport may also ignore the limit and
  // return the whole body.
  virtual APIResponse send(const APIRequest& request) = 0;
};

}  // namespace quendaline
