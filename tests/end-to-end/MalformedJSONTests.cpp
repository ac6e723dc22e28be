// Text that is not JSON, end to end: a value followed by a colon and, later,
// one closing bracket more than opened. However little or much of it there
// is, it is refused as a whole wherever the program reads JSON: an answer
// body is no JSON answer, a request body on standard input and workflow
// inputs are argument errors, and nothing is sent.

#include <string>

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

// A case names its text and builds it in the test body: the large ones are
// more than 1 MiB, so that the reading splits the containers around them.
struct MalformedCase {
  const char* name;
  std::string (*text)();
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

// An array of API-like records of over 1.25 MiB, with `element` standing
// between two of them in the middle.
std::string recordsAround(const std::string& element) {
  std::string text = "[";
  constexpr std::size_t bytes = std::size_t{5} << 18;
  bool placed = false;
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ",";
    if (!placed && text.size() > bytes / 2) {
      text += element + ",";
      placed = true;
    }
    const std::string n = std::to_string(i);
    text += "{\"id\":" + n + ",\"name\":\"record " + n +
            "\",\"z\":{\"y\":null},\"path\":\"/api/items/" + n + "\"}";
  }
  return text + "]";
}

const MalformedCase smallCases[] = {
    {"StringElement", [] { return std::string(R"([1,"b":1},2])"); }},
    {"StringMemberValue", [] { return std::string(R"({"k":"a" : [1,{"x":2}]}, "z":3})"); }},
    {"StringTwoLevelsDown", [] { return std::string(R"({"a":{"b":"c":1}},"d":2})"); }},
    {"EscapedString", [] { return std::string(R"({"a":"b\n":1},"c":2})"); }},
    {"NumberMemberValue", [] { return std::string(R"({"a":1:2},"b":3})"); }},
};

const MalformedCase largeCases[] = {
    // One stray brace after an event's inner object: the event ends early,
    // and the name of its next member stands as an element before a colon.
    {"EventsEnvelopeWithAStrayBrace",
     [] {
       std::string events = recordsAround(R"({"id":-1,"z":{"y":null}},"path":"/api/items/x"})");
       return "{\"events\":" + events + ",\"next_after\":123456}";
     }},
    {"ElementOfALargeArray", [] { return recordsAround(R"([1,"b":1},2])"); }},
    {"ElementThreeLevelsDown",
     [] {
       return "{\"result\":{\"items\":" + recordsAround(R"({"a":{"b":"c":1}},"d":2})") +
              ",\"count\":2}}";
     }},
};

class MalformedBody : public EndToEndTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedBody, AsAnAnswerIsNoJSONAnswer) {
  server_.enqueue(ScriptedResponse::json(200, GetParam().text(), {{"X-Request-ID", "r-m"}}));
  expectOutcome(
      run({"call", "GET", "/api/things"}, withToken()),
      R"({"body":{"error":{"code":"binary_output_required","detail":"Non-JSON responses require --output FILE"}},"ok":false,"request_id":"r-m","status":200})"
      "\n",
      3);
  ASSERT_EQ(server_.requests().size(), 1u);
}

TEST_P(MalformedBody, OnStandardInputIsRefusedBeforeAnyRequest) {
  expectOutcome(
      run({"call", "POST", "/api/things"}, withToken(), BinaryRun::Pipe{GetParam().text()}),
      failureLine("invalid_argument", "Request body must be valid JSON"), 2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Small, MalformedBody, testing::ValuesIn(smallCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Large, MalformedBody, testing::ValuesIn(largeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An argument cannot hold megabytes: small texts only.
class MalformedInputs : public EndToEndTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedInputs, OfAWorkflowRunAreRefusedBeforeAnyRequest) {
  expectOutcome(run({"workflow", "run", "w1", "--inputs", GetParam().text()}, withToken()),
                failureLine("invalid_argument", "--inputs must be valid JSON"), 2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Small, MalformedInputs, testing::ValuesIn(smallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendaline::endtoend
