// All events of a workflow run, page by page behind a cursor that must
// advance.

#include <utility>

#include "runner/QuendalineCLI.h"
#include "runner/RunnerSupport.h"

namespace quendaline {
namespace {

// The page size asked for; a page of at least this many events is full.
constexpr std::size_t pageSize = 200;

}  // namespace

QuendalineCLI::EventsOutcome QuendalineCLI::allEvents(const std::string& runID) {
  JSONArray events;
  std::int64_t cursor = 0;
  std::int64_t pages = 0;
  for (;;) {
    HTTPResult page = call(runner::getRequest(
        "/api/reports/" + runID + "/events",
        {{"after", std::to_string(cursor)}, {"limit", std::to_string(pageSize)}}));
    if (!page.succeeded()) return EventsOutcome{std::nullopt, std::move(page)};

    const JSONObject* body = std::as_const(page.body).object();
    const JSONValue* pageEvents = body ? body->find("events") : nullptr;
    const JSONValue* nextAfter = body ? body->find("next_after") : nullptr;
    if (!pageEvents || !pageEvents->array() || !nextAfter || !nextAfter->integer()) {
      throw runner::invalidResponse("Run event response had an invalid shape", page);
    }
    const JSONArray& received = *pageEvents->array();
    events.insert(events.end(), received.begin(), received.end());
    ++pages;

    std::int64_t next = *nextAfter->integer();
    if (received.size() < pageSize) {
      return EventsOutcome{JSONValue(JSONObject{{"events", JSONValue(std::move(events))},
                                                {"next_after", JSONValue(next)},
                                                {"pages", JSONValue(pages)}}),
                           std::nullopt};
    }
    if (next <= cursor) throw runner::invalidResponse("Run event cursor did not advance", page);
    cursor = next;
  }
}

}  // namespace quendaline
