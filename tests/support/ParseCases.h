/*
 * Rows hold their expected outcome as a variant, and the builder functions make the configuration
 * side of it, so a table can state a whole command line's result in one expression. The check
 * parses a row, then compares by two questions: whether the parser returned or threw, and which
 * alternative the row holds. When these disagree, or two configurations differ, both sides are
 * rendered as text for the failure message. The last two functions give GoogleTest a row's name
 * for its output and for the test's name.
 */
#pragma once

// Table rows for parser tests: an argument list and standard input in, the
// expected configuration or the exact failure detail out.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "command-line/CLIParser.h"
#include "support/CLIConfigurationTestAccess.h"
#include "values/CLIError.h"

namespace quendaline::parsecases {

// The host name every row passes to the parser.
inline constexpr std::string_view machineLabel = "test-host";

struct ParseCase {
  std::string name;  // the test's name: letters, digits and "_"
  std::vector<std::string> arguments;
  std::variant<std::string, CLIConfiguration> expected;  // a string: the failure detail
  std::string stdinBytes = {};
};

// The configuration of a command line without global options.
inline CLIConfiguration configured(CLICommand command) {
  // The base URL comes from the parser itself, so these rows follow a changed default instead of
  // pinning its text.
  return CLIConfigurationTestAccess::make(CLIParser::defaultBaseURL(), CLIAuthority::company,
                                          std::nullopt, std::move(command));
}

// For rows whose global options change the base URL, authority or company; all three must be
// given, as nothing is defaulted here.
inline CLIConfiguration configured(std::string baseURL, CLIAuthority authority,
                                   std::optional<std::int64_t> companyID, CLICommand command) {
  return CLIConfigurationTestAccess::make(std::move(baseURL), authority, companyID,
                                          std::move(command));
}

// The defaults are written out here, not taken from the parser: `request("GET", "/x")` expects no
// query, body or output and a timeout of 30.
inline RequestCommand request(std::string method, std::string path,
                              std::vector<QueryItem> query = {},
                              std::optional<JSONValue> body = std::nullopt,
                              std::optional<std::filesystem::path> outputURL = std::nullopt,
                              double timeout = 30) {
  return RequestCommand(std::move(method), std::move(path), std::move(query), std::move(body),
                        std::move(outputURL), timeout);
}

// A readable form of a configuration for failure messages.
inline std::string describe(const CLIConfiguration& configuration) {
  std::ostringstream out;
  out << "{baseURL \"" << configuration.baseURL() << "\", "
      << (configuration.authority() == CLIAuthority::operatorAccess ? "operatorAccess"
                                                                    : "company")
      << ", companyID ";
  if (configuration.companyID()) {
    out << *configuration.companyID();
  } else {
    out << "none";
  }
  // The index is the zero-based position in the command variant. For a command without a branch in
  // the visitor below, it is the only thing printed.
  out << ", command #" << configuration.command().value.index();
  std::visit(
      [&](const auto& command) {
        using Case = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Case, RequestCommand>) {
          out << " " << command.method << " \"" << command.path << "\" query [";
          for (const QueryItem& item : command.query) {
            // An item without a value stays distinct from one with an empty value: a=1 followed by
            // a bare b prints as `a=1;b=(none);`.
            out << item.name << "=" << item.value.value_or("(none)") << ";";
          }
          out << "] body " << (command.body ? command.body->encoded(true) : "(none)")
              << " output " << (command.outputURL ? command.outputURL->string() : "(none)")
              << " timeout " << command.timeout;
        } else if constexpr (std::is_same_v<Case, CLICommand::Integrate>) {
          out << " client " << (command.client ? command.client->rawValue() : "(none)");
        } else if constexpr (std::is_same_v<Case, CLICommand::Remove>) {
          out << " client " << command.client.rawValue();
        } else if constexpr (std::is_same_v<Case, CLICommand::AuthLogin>) {
          out << " client \"" << command.client << "\" label \"" << command.machineLabel << "\"";
        } else if constexpr (std::is_same_v<Case, CLICommand::Describe>) {
          out << " query \"" << command.query << "\"";
        }
      },
      configuration.command().value);
  out << "}";
  return out.str();
}

// Parses the row and checks its outcome. Every failure of the parser is
// "invalid_argument" with exit code 2, no status and no request id.
inline void check(const ParseCase& row) {
  // Only CLIError is caught; an exception of another type leaves this function and is reported by
  // GoogleTest itself.
  try {
    CLIConfiguration parsed = CLIParser::parse(row.arguments, row.stdinBytes, machineLabel);
    if (const auto* expected = std::get_if<CLIConfiguration>(&row.expected)) {
      EXPECT_TRUE(parsed == *expected)
          << "parsed   " << describe(parsed) << "\nexpected " << describe(*expected);
    } else {
      ADD_FAILURE() << "parsed " << describe(parsed) << "\nexpected the failure \""
                    << std::get<std::string>(row.expected) << "\"";
    }
  } catch (const CLIError& error) {
    if (const auto* detail = std::get_if<std::string>(&row.expected)) {
      // These expectations are non-fatal, so one run reports every field that differs.
      EXPECT_EQ(error.detail, *detail);
      EXPECT_EQ(error.code, "invalid_argument");
      EXPECT_EQ(error.exitCode, 2);
      EXPECT_EQ(error.status, std::nullopt);
      EXPECT_EQ(error.requestID, std::nullopt);
    } else {
      ADD_FAILURE() << "failed with \"" << error.detail << "\"\nexpected "
                    << describe(std::get<CLIConfiguration>(row.expected));
    }
  }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
inline void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

// Meant as the name generator of a parameterized suite, where GoogleTest requires names to be
// unique, so two rows of one table can't share a name.
inline std::string rowName(const testing::TestParamInfo<ParseCase>& info) {
  return info.param.name;
}

}  // namespace quendaline::parsecases
