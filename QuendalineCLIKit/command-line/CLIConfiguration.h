#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "command-line/CLIAuthority.h"
#include "command-line/CLICommand.h"

namespace quendaline {

class CLIParser;
struct CLIConfigurationTestAccess;

// The result of one parse. Only the parser creates it; it guarantees that a
// present company id is at least 1 and comes with operatorAccess.
class CLIConfiguration {
 public:
  const std::string& baseURL() const noexcept { return baseURL_; }  // not validated here
  CLIAuthority authority() const noexcept { return authority_; }
  std::optional<std::int64_t> companyID() const noexcept { return companyID_; }
  const CLICommand& command() const noexcept { return command_; }

  friend bool operator==(const CLIConfiguration&, const CLIConfiguration&) = default;

 private:
  friend class CLIParser;
  friend struct CLIConfigurationTestAccess;  // lets tests of other units build one

  CLIConfiguration(std::string baseURL, CLIAuthority authority,
                   std::optional<std::int64_t> companyID, CLICommand command)
      : baseURL_(std::move(baseURL)),
        authority_(authority),
        companyID_(companyID),
        command_(std::move(command)) {}

  std::string baseURL_;
  CLIAuthority authority_;
  std::optional<std::int64_t> companyID_;
  CLICommand command_;
};

}  // namespace quendaline
