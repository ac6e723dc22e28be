#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/OversizedBody.h"

namespace quendaline {

// One HTTP answer, whatever its status. Header names are lower-cased on
// creation, so lookups by the lower-case name find a field however the
// server wrote it.
class APIResponse {
 public:
  // When two names differ only in case, one entry remains, holding the value
  // of the one visited last.
  APIResponse(std::int64_t status, const std::map<std::string, std::string>& headers,
              std::string data);
  // An answer whose body passed its request's inline limit; no bytes are held.
  APIResponse(std::int64_t status, const std::map<std::string, std::string>& headers,
              OversizedBody oversized);

  std::int64_t status() const noexcept { return status_; }
  const std::map<std::string, std::string>& headers() const noexcept { return headers_; }
  // The whole body after content decoding (empty when it passed the limit,
  // see oversized()). Bodies from the transport keep at
  // least 64 spare bytes of capacity, so JSONValue::decode reads them in
  // place; the shared form lets a decoded document keep the bytes its
  // strings point into.
  const std::string& data() const noexcept { return *data_; }
  const std::shared_ptr<const std::string>& sharedData() const noexcept { return data_; }
  // What became of a body past the limit; absent when `data` is the body.
  const std::optional<OversizedBody>& oversized() const noexcept { return oversized_; }

  // "x-request-id" and "content-type", when present.
  std::optional<std::string_view> requestID() const { return header("x-request-id"); }
  std::optional<std::string_view> contentType() const { return header("content-type"); }

  friend bool operator==(const APIResponse& lhs, const APIResponse& rhs) {
    return lhs.status_ == rhs.status_ && lhs.headers_ == rhs.headers_ && *lhs.data_ == *rhs.data_ &&
           lhs.oversized_ == rhs.oversized_;
  }

 private:
  std::optional<std::string_view> header(const std::string& name) const;

  std::int64_t status_;
  std::map<std::string, std::string> headers_;
  std::shared_ptr<const std::string> data_;  // never null
  std::optional<OversizedBody> oversized_;
};

}  // namespace quendaline
