// workflow run: start a run, read its report until it leaves "queued" and
// "running" or the wait runs out, then read all of its events.

#include <algorithm>
#include <limits>
#include <utility>

#include "runner/QuendalineCLI.h"
#include "runner/RunnerSupport.h"

namespace quendaline {
namespace {

// The run's state: "presentation"."execution_status" when it is a string,
// else a string "status"; nothing when the report has neither.
std::optional<std::string_view> executionStatus(const JSONValue& report) {
  const JSONObject* body = report.object();
  if (!body) return std::nullopt;
  if (const JSONValue* presentation = body->find("presentation")) {
    if (const JSONObject* fields = presentation->object()) {
      if (const JSONValue* status = fields->find("execution_status")) {
        if (std::optional<std::string_view> text = status->string()) return text;
      }
    }
  }
  if (const JSONValue* status = body->find("status")) return status->string();
  return std::nullopt;
}

// Nanoseconds for a sleep, truncated toward zero and clamped to what an
// unsigned 64-bit count holds (from about 584 years up).
std::uint64_t nanosecondsFor(double seconds) noexcept {
  constexpr double limit = 18446744073709551616.0;  // 2^64
  double nanoseconds = seconds * 1e9;
  if (!(nanoseconds < limit)) return std::numeric_limits<std::uint64_t>::max();
  return nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
}

}  // namespace

CommandResult QuendalineCLI::runWorkflow(const CLICommand::WorkflowRun& command) {
  JSONObject startBody{{"inputs", command.inputs}};
  if (command.title) startBody.set("title", JSONValue(*command.title));
  if (command.runRequestID) startBody.set("run_request_id", JSONValue(*command.runRequestID));
  HTTPResult start = call(RequestCommand::fixed("POST", "/api/workflows/" + command.id + "/run", {},
                                                JSONValue(std::move(startBody))));
  if (!start.succeeded()) return passThrough(start);

  const JSONObject* started = std::as_const(start.body).object();
  const JSONValue* runIDValue = started ? started->find("run_id") : nullptr;
  if (!runIDValue || !runIDValue->string()) {
    throw runner::invalidResponse("Workflow run response did not contain run_id", start);
  }
  const std::string runID(*runIDValue->string());

  // The deadline is taken once, after the start answer: the wait counts the
  // run's time, not the start request's.
  const double deadline = clock_.now() + command.wait;
  std::int64_t polls = 0;
  bool timedOut = false;
  HTTPResult last{};
  for (;;) {
    last = call(runner::getRequest("/api/reports/" + runID));
    ++polls;
    if (!last.succeeded()) return passThrough(last);
    std::optional<std::string_view> status = executionStatus(last.body);
    if (!status) {
      throw runner::invalidResponse(
          "Report has no execution status. Resume reading run " + runID +
              "; do not start another run.",
          last);
    }
    if (*status != "queued" && *status != "running") break;
    double remaining = deadline - clock_.now();
    if (remaining <= 0) {
      timedOut = true;
      break;
    }
    // The last sleep is cut to the time left, so one read falls on the deadline.
    clock_.sleep(nanosecondsFor(std::min(remaining, command.poll)));
  }

  EventsOutcome events = allEvents(runID);
  if (events.failure) return passThrough(*events.failure);

  JSONValue body(JSONObject{{"events", std::move(*events.summary)},
                            {"polls", JSONValue(polls)},
                            {"report", evidence(last)},
                            {"run", evidence(start)},
                            {"timed_out", JSONValue(timedOut)}});
  return CommandResult{OutputEnvelope{!timedOut, last.status, last.requestID, std::move(body)},
                       timedOut ? ExitCode::timeout : ExitCode::success};
}

}  // namespace quendaline
