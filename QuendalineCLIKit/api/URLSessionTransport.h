#pragma once

#include <memory>
#include <mutex>

#include "api/HTTPTransport.h"

namespace quendaline {

// The HTTPS transport over libcurl: keeps nothing on disk, no cookies, no
// cache, never follows a redirect (a 3xx is the answer), offers deflate and
// gzip and decodes them as the body arrives, verifies TLS against the
// system store or, when SSL_CERT_FILE is set, against that file instead, as
// OpenSSL's own tools do. It holds no more of a body than the request's
// inline limit: past it the body goes into the request's output file as it
// arrives, or receiving stops and the connection is closed. Its handles
// live as long as the transport, so every request of a run shares its
// connections.
class URLSessionTransport final : public HTTPTransport {
 public:
  URLSessionTransport();
  ~URLSessionTransport() override;
  URLSessionTransport(const URLSessionTransport&) = delete;
  URLSessionTransport& operator=(const URLSessionTransport&) = delete;

  // The process-wide transport, created on first use (thread-safely) and
  // never released; every call returns the same instance.
  static const std::shared_ptr<URLSessionTransport>& platformDefault();

  // Calls from several threads are served one after another.
  APIResponse send(const APIRequest& request) override;

 private:
  struct Handles;

  std::unique_ptr<Handles> handles_;
  std::mutex exchange_;  // the handles serve one exchange at a time
};

}  // namespace quendaline
