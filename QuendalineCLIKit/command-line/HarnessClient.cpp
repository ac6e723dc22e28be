#include "command-line/HarnessClient.h"

#include <string>

#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/json/UnicodeText.h"

namespace quendaline {

std::string_view HarnessClient::rawValue() const noexcept {
  switch (value_) {
    case codex: return "codex";
    case claude: return "claude";
    case cursor: return "cursor";
  }
  // Reached only if value_ holds none of the enumerators.
  return {};
}

std::optional<HarnessClient> HarnessClient::fromRawValue(std::string_view text) noexcept {
  for (HarnessClient client : allCases()) {
    if (client.rawValue() == text) return client;
  }
  return std::nullopt;
}

HarnessClient HarnessClient::fromCommandLineValue(std::string_view text) {
  if (std::optional<HarnessClient> client = fromRawValue(lowercased(text))) return *client;
  // Built from the case list, so a new case is named without further change.
  std::string names;
  for (HarnessClient client : allCases()) {
    if (!names.empty()) names += ", ";
    names += client.rawValue();
  }
  throw CLIError("invalid_argument", "--client must be one of: " + names, ExitCode::localFailure,
                 std::nullopt, std::nullopt);
}

}  // namespace quendaline
