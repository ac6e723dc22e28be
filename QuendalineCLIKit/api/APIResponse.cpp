#include "api/APIResponse.h"

#include <utility>

#include "api/ASCIICase.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace {

std::string lowercasedName(const std::string& name) {
  // HTTP names are ASCII; anything else gets the full Unicode mapping when it
  // is text at all, and is kept as it is when it is not.
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii && isValidUTF8(name)) return lowercased(name);
  return asciiLowercased(name);
}

}  // namespace

APIResponse::APIResponse(std::int64_t status, const std::map<std::string, std::string>& headers,
                         std::string data)
    : status_(status), data_(std::make_shared<const std::string>(std::move(data))) {
  for (const auto& [name, value] : headers) headers_.insert_or_assign(lowercasedName(name), value);
}

APIResponse::APIResponse(std::int64_t status, const std::map<std::string, std::string>& headers,
                         OversizedBody oversized)
    : APIResponse(status, headers, std::string()) {
  oversized_ = std::move(oversized);
}

std::optional<std::string_view> APIResponse::header(const std::string& name) const {
  auto found = headers_.find(name);
  if (found == headers_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quendaline
