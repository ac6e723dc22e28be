// describe QUERY: which REST operations match, and for a single match its
// contract as well.

#include "runner/QuendalineCLI.h"
#include "runner/RunnerSupport.h"

namespace quendaline {

CommandResult QuendalineCLI::describe(const std::string& query) {
  HTTPResult discovery = call(runner::getRequest("/api/developer/operations", {{"q", query}}));
  if (!discovery.succeeded()) return passThrough(discovery);

  JSONValue body = std::move(discovery.body);
  // The pointers taken from here on look into body, so they hold only until body is changed.
  const JSONObject* found = std::as_const(body).object();
  const JSONValue* operations = found ? found->find("operations") : nullptr;
  if (!operations || !operations->array()) {
    throw CLIError("invalid_response", "Discovery did not contain operations", ExitCode::apiFailure,
                   std::nullopt, std::nullopt);
  }

  const JSONArray& matches = *operations->array();
  // With no match, several matches, or one that is not an object, contractURL stays null and the
  // answer goes out with only the query added.
  const JSONObject* only = matches.size() == 1 ? matches.front().object() : nullptr;
  const JSONValue* contractURL = only ? only->find("contract_url") : nullptr;
  if (contractURL && contractURL->string()) {
    HTTPResult contract = call(runner::getRequest(std::string(*contractURL->string())));
    if (!contract.succeeded()) return passThrough(contract);
    // Copied first, because only points into the operations array that the set on body replaces.
    JSONObject operation = *only;
    operation.set("contract", std::move(contract.body));
    body.object()->set("operations", JSONValue(JSONArray{JSONValue(std::move(operation))}));
  }

  // body.object() cannot be null here, since operations was found in it. Status and request id
  // stay those of the discovery answer, even when a contract was fetched.
  body.object()->set("query", JSONValue(query));
  return CommandResult{OutputEnvelope{true, discovery.status, discovery.requestID, std::move(body)},
                       ExitCode::success};
}

}  // namespace quendaline
