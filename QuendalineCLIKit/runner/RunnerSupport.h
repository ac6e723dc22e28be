#pragma once

// Small pieces the runner's command files share.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/HTTPResult.h"
#include "command-line/RequestCommand.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline::runner {

// A GET the runner builds itself: no body, no output file, the usual time-out.
inline RequestCommand getRequest(std::string path, std::vector<QueryItem> query = {}) {
  return RequestCommand::fixed("GET", std::move(path), std::move(query));
}

// An answer that came back but cannot be used: exit code 3, with the
// answer's status and request id.
inline CLIError invalidResponse(std::string detail, const HTTPResult& answer) {
  return CLIError("invalid_response", std::move(detail), ExitCode::apiFailure, answer.status,
                  answer.requestID);
}

}  // namespace quendaline::runner
