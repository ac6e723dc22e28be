// CLIParser::parse over command lines made of fuzz bytes (FuzzSupport.h):
// either a configuration that keeps the parser's promises or an argument
// failure; nothing else may happen, whatever the bytes.

#include "FuzzSupport.h"
#include "command-line/CLIParser.h"

namespace quendaline::fuzz {
namespace {

void requirePromises(const CLIConfiguration& configuration) {
  if (configuration.companyID()) {
    require(*configuration.companyID() >= 1);
    require(configuration.authority() == CLIAuthority::operatorAccess);
  }
  if (const auto* request = std::get_if<RequestCommand>(&configuration.command().value)) {
    require(!request->method.empty());
    require(request->timeout >= 1 && request->timeout <= 600);
  }
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  CommandLine line = commandLine(bytesOf(data, size));
  auto parse = [&] { return CLIParser::parse(line.arguments, line.stdinBytes, "fuzz-host"); };
  if (std::optional<CLIConfiguration> parsed = parsedOrRefused(parse)) {
    requirePromises(*parsed);
    require(parse() == *parsed);  // the parser is a function of its inputs
  }
  return 0;
}
