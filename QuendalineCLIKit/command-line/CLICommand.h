#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "command-line/HarnessClient.h"
#include "command-line/Instant.h"
#include "command-line/RequestCommand.h"
#include "values/JSONValue.h"

namespace quendaline {

// The one parsed command of a run: 13 cases, in this order (the variant
// index is the case index).
struct CLICommand {
  struct Integrate {
    std::optional<HarnessClient> client;  // absent when no arguments follow
    friend bool operator==(const Integrate&, const Integrate&) = default;
  };
  struct Remove {
    HarnessClient client;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  struct AuthLogin {
    std::string client;  // any non-blank text, exactly as typed
    std::string machineLabel;
    friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
  };
  struct Describe {
    std::string query;
    friend bool operator==(const Describe&, const Describe&) = default;
  };
  // The `request` case carries a RequestCommand.
  struct Sync {
    std::string path;
    bool resolveOnly;
    std::optional<double> wait;  // seconds; only for `sync wait`
    double poll;                 // seconds
    std::optional<std::string> sha256;
    std::optional<Instant> after;
    friend bool operator==(const Sync&, const Sync&) = default;
  };
  struct WorkflowRun {
    std::string id;
    JSONValue inputs;  // always an object
    std::optional<std::string> title;
    double wait;  // seconds
    double poll;  // seconds
    std::optional<std::string> runRequestID;
    friend bool operator==(const WorkflowRun&, const WorkflowRun&) = default;
  };
  struct ReportEvents {
    std::string id;
    std::int64_t after;
    std::int64_t limit;
    bool timeline;
    friend bool operator==(const ReportEvents&, const ReportEvents&) = default;
  };
  struct Version {
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct AuthStatus {
    friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
  };
  struct AuthLogout {
    friend bool operator==(const AuthLogout&, const AuthLogout&) = default;
  };
  struct Whoami {
    friend bool operator==(const Whoami&, const Whoami&) = default;
  };
  struct ComputeConnectMac {
    friend bool operator==(const ComputeConnectMac&, const ComputeConnectMac&) = default;
  };

  using Case = std::variant<Integrate, Remove, AuthLogin, Describe, RequestCommand, Sync,
                            WorkflowRun, ReportEvents, Version, AuthStatus, AuthLogout, Whoami,
                            ComputeConnectMac>;

  Case value;

  friend bool operator==(const CLICommand&, const CLICommand&) = default;
};

}  // namespace quendaline
