#pragma once

// The sub-grammars that CLIParser::parse hands its command words to.
// Internal to the command-line unit. Each receives the arguments after the
// command word (global options already taken out), consumes what it knows,
// refuses its own leftovers and throws CLIError "invalid_argument".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command-line/CLICommand.h"
#include "command-line/ParserRoutines.h"
#include "command-line/RequestCommand.h"

namespace quendaline::cliparser {

// call METHOD PATH [--query K=V]... [--output FILE] [--timeout SECONDS], with
// the body from standard input. `prefix` is "/api/wiki" for `wiki call`,
// "/api/connections" for `source call`, nothing for `call`.
RequestCommand parseRequest(Arguments& arguments, std::string_view stdinBytes,
                            std::optional<std::string_view> prefix);
CLICommand parseWiki(Arguments& arguments, std::string_view stdinBytes);
CLICommand parseSource(Arguments& arguments, std::string_view stdinBytes);
// The page id for `wiki get`: plain text unchanged, or taken from a page URL
// on the service domain.
std::string wikiPageReference(std::string_view text);
// The bytes without leading and trailing JSON white space (space, tab, CR, LF).
std::string_view trimmingJSONWhitespace(std::string_view bytes) noexcept;

CLICommand parseCompute(Arguments& arguments, std::string_view stdinBytes);
RequestCommand parseProviderCredential(Arguments& arguments, std::string_view stdinBytes);
// A version-4 UUID in any letter case, given back in lower case.
std::string computeUUID(std::string_view text);
// A percentage with at most two decimal places as basis points 0 to 10000,
// in exact integer arithmetic.
std::int64_t reserveBasisPoints(std::string_view text);

CLICommand parseWorkflow(Arguments& arguments);
CLICommand parseReport(Arguments& arguments);
CLICommand parseSync(Arguments& arguments);

}  // namespace quendaline::cliparser
