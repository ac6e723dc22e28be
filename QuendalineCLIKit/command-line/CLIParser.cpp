#include "command-line/CLIParser.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "BuildSettings.h"
#include "command-line/Grammars.h"
#include "command-line/ParserRoutines.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace cliparser {
namespace {

// What a command word's grammar may need besides its arguments.
struct CommandInputs {
  std::string_view stdinBytes;
  std::string_view machineLabel;
};

using Grammar = CLICommand (*)(Arguments&, const CommandInputs&);

struct CommandWord {
  std::string_view word;
  Grammar grammar;
};

// Adapters, so that each row of the command table is one line.
template <CLICommand (*grammar)(Arguments&)>
CLICommand withoutInputs(Arguments& arguments, const CommandInputs&) {
  return grammar(arguments);
}

template <CLICommand (*grammar)(Arguments&, std::string_view)>
CLICommand withStdin(Arguments& arguments, const CommandInputs& inputs) {
  return grammar(arguments, inputs.stdinBytes);
}

// Serves `integrate` (when arguments follow it) and `remove`. A leftover
// is reported before a wrong client name.
HarnessClient parseHarnessClient(Arguments& arguments) {
  std::optional<std::string> value = takeOption("--client", arguments);
  if (!value) fail("--client is required");
  requireEmpty(arguments);
  return HarnessClient::fromCommandLineValue(*value);
}

CLICommand parseAuth(Arguments& arguments, std::string_view machineLabel) {
  static constexpr std::string_view usage = "auth requires login, status, or logout";
  if (arguments.empty()) fail(std::string(usage));
  std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());

  if (word == "login") {
    // The client is tested before --machine-label is taken.
    std::optional<std::string> client = takeOption("--client", arguments);
    if (!client || trimmingBlanks(*client).empty()) fail("auth login requires --client NAME");
    std::optional<std::string> label = takeOption("--machine-label", arguments);
    requireEmpty(arguments);
    // The client is kept exactly as typed; only the blank test trims.
    return CLICommand{CLICommand::AuthLogin{std::move(*client),
                                            label ? std::move(*label) : std::string(machineLabel)}};
  }
  if (word == "status") {
    requireEmpty(arguments);
    return CLICommand{CLICommand::AuthStatus{}};
  }
  if (word == "logout") {
    requireEmpty(arguments);
    return CLICommand{CLICommand::AuthLogout{}};
  }
  fail(std::string(usage));
}

CLICommand parseVersion(Arguments& arguments) {
  requireEmpty(arguments);
  return CLICommand{CLICommand::Version{}};
}

CLICommand parseWhoami(Arguments& arguments) {
  requireEmpty(arguments);
  return CLICommand{CLICommand::Whoami{}};
}

CLICommand parseIntegrate(Arguments& arguments) {
  if (arguments.empty()) return CLICommand{CLICommand::Integrate{std::nullopt}};
  return CLICommand{CLICommand::Integrate{parseHarnessClient(arguments)}};
}

CLICommand parseRemove(Arguments& arguments) {
  return CLICommand{CLICommand::Remove{parseHarnessClient(arguments)}};
}

CLICommand parseAuthWord(Arguments& arguments, const CommandInputs& inputs) {
  return parseAuth(arguments, inputs.machineLabel);
}

// The query is the one argument left, whatever it looks like.
CLICommand parseDescribe(Arguments& arguments) {
  if (arguments.size() != 1) fail("describe requires QUERY");
  return CLICommand{CLICommand::Describe{std::move(arguments.front())}};
}

CLICommand parseCall(Arguments& arguments, std::string_view stdinBytes) {
  return CLICommand{parseRequest(arguments, stdinBytes, std::nullopt)};
}

// Matched exactly and case-sensitively, first row first.
constexpr CommandWord commandWords[] = {
    {"version", withoutInputs<parseVersion>},
    {"integrate", withoutInputs<parseIntegrate>},
    {"remove", withoutInputs<parseRemove>},
    {"auth", parseAuthWord},
    {"whoami", withoutInputs<parseWhoami>},
    {"describe", withoutInputs<parseDescribe>},
    {"call", withStdin<parseCall>},
    {"compute", withStdin<parseCompute>},
    {"sync", withoutInputs<parseSync>},
    {"workflow", withoutInputs<parseWorkflow>},
    {"report", withoutInputs<parseReport>},
    {"wiki", withStdin<parseWiki>},
    {"source", withStdin<parseSource>},
};

// Credentials belong in a secret file or the environment: an argument that
// holds a token, or names a token option, is refused wherever it stands.
void refuseCredentials(const Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.find(buildSettings::serviceTokenPrefix) != std::string::npos ||
        argument == "--token" || argument == "--access-token") {
      fail("Supply credentials through a mounted secret file or the environment, never arguments");
    }
  }
}

}  // namespace
}  // namespace cliparser

CLIConfiguration CLIParser::parse(const std::vector<std::string>& arguments,
                                  std::string_view stdinBytes,
                                  std::string_view defaultMachineLabel) {
  using namespace cliparser;

  // The global pass acts on the whole list, wherever an argument stands,
  // before the command word is read.
  refuseCredentials(arguments);
  Arguments rest = arguments;

  std::optional<std::string> baseURL = takeOption("--base-url", rest);
  CLIAuthority authority =
      takeFlag("--operator", rest) ? CLIAuthority::operatorAccess : CLIAuthority::company;

  std::optional<std::int64_t> companyID;
  if (std::optional<std::string> text = takeOption("--company", rest)) {
    companyID = readInteger(*text);
    if (!companyID || *companyID <= 0) fail("--company must be a positive integer");
    if (authority != CLIAuthority::operatorAccess) fail("--company requires --operator");
  }

  if (rest.empty()) fail("A command is required");
  std::string word = std::move(rest.front());
  rest.erase(rest.begin());

  const CommandInputs inputs{stdinBytes, defaultMachineLabel};
  for (const CommandWord& entry : commandWords) {
    if (entry.word == word) {
      CLICommand command = entry.grammar(rest, inputs);
      return CLIConfiguration(baseURL ? std::move(*baseURL) : defaultBaseURL(), authority,
                              companyID, std::move(command));
    }
  }
  fail("Unknown command: " + word);
}

std::string CLIParser::defaultBaseURL() {
  return "https://" + std::string(buildSettings::serviceDomain);
}

std::string CLIParser::defaultMachineLabel() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) != 0) return {};
  name[HOST_NAME_MAX] = '\0';  // POSIX leaves a cut-short name unterminated
  return name;
}

}  // namespace quendaline
