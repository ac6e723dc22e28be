#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/HTTPTransport.h"

namespace quendaline::testsupport {

// A transport that keeps every request it is given and answers through
// `answer` (by default 200 with an empty JSON object). `answer` may throw to
// play a failed exchange.
class RecordingTransport final : public HTTPTransport {
 public:
  using Answer = std::function<APIResponse(const APIRequest&)>;

  RecordingTransport() = default;
  explicit RecordingTransport(Answer answer) : answer(std::move(answer)) {}

  APIResponse send(const APIRequest& request) override {
    requests.push_back(request);
    return answer(request);
  }

  std::vector<APIRequest> requests;
  Answer answer = [](const APIRequest&) { return APIResponse(200, {}, "{}"); };
};

}  // namespace quendaline::testsupport
