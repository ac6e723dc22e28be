/*
 * Hands header lines to ResponseHeaders one at a time, as libcurl's callback would, and compares
 * the resulting map of fields. Most behaviour is covered by a table whose rows each run as a named
 * test: joining of repeated names, trimming, folded lines, interim answers and trailers. Order
 * matters throughout, because a status line can start a new head, a blank line ends one and a
 * continuation line extends the field before it. Separate tests cover the explicit start of the
 * body and a very long head.
 */
#include "api/ResponseHeaders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/LargeBodies.h"

namespace quendaline {
namespace {

using Fields = std::map<std::string, std::string>;

// Leaves out bodyBegins, so the table shows what the lines alone decide, including that trailers
// after a final head are ignored.
Fields collected(const std::vector<std::string>& lines) {
  ResponseHeaders headers;
  for (const std::string& line : lines) headers.add(line);
  return headers.fields();
}

struct Case {
  const char* name;
  std::vector<std::string> lines;  // as libcurl hands them over
  Fields fields;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the bytes of the struct.
void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

// A worked row: "A: 1", "B: 2", "A: 3" and the folded " 4" give a = "1, 3 4", so a fold extends
// the name seen last, not the newest key. In continuationLinesKeepOneBlank, "   c  " adds " c" to
// "1", and the line of blanks after it adds nothing. Where an interim head is followed by another
// head, its fields vanish; the lone 101 head keeps its own.
const Case cases[] = {
    {"namesLowerCasedValuesKept",
     {"HTTP/1.1 200 OK\r\n", "X-Request-ID: Req-A\r\n", "Content-Type: Text/HTML\r\n", "\r\n"},
     {{"x-request-id", "Req-A"}, {"content-type", "Text/HTML"}}},
    {"repeatedNamesJoinedInOrder",
     {"HTTP/1.1 200 OK\r\n", "Vary: Accept\r\n", "X: 1\r\n", "vary: Origin\r\n", "VARY: *\r\n",
      "\r\n"},
     {{"vary", "Accept, Origin, *"}, {"x", "1"}}},
    {"blanksBeforeAndSpaceAfterTrimmed",
     {"HTTP/1.1 200 OK\r\n", "A: \t x  \r\n", "B:y\x0b\x0c\r\n", "C: a  b\t c\r\n", "\r\n"},
     {{"a", "x"}, {"b", "y"}, {"c", "a  b\t c"}}},
    {"emptyValues", {"HTTP/1.1 200 OK\r\n", "A:\r\n", "B:   \r\n", "\r\n"}, {{"a", ""}, {"b", ""}}},
    {"theValueEndsAtTheFirstCarriageReturn",
     {"HTTP/1.1 200 OK\r\n", "A: x\rb\r\n", "\r\n"},
     {{"a", "x"}}},
    {"bareLineFeeds", {"HTTP/1.1 200 OK\n", "A: x\n", "B: y\n", "\n"}, {{"a", "x"}, {"b", "y"}}},
    {"theNameIsEverythingBeforeTheColon",
     {"HTTP/1.1 200 OK\r\n", "A : x\r\n", ": empty name\r\n", "\xC3\x89T: v\r\n", "\r\n"},
     {{"a ", "x"}, {"", "empty name"}, {"\xC3\x89t", "v"}}},
    {"continuationLinesKeepOneBlank",
     {"HTTP/1.1 200 OK\r\n", "A: x\r\n", "\tb\r\n", "B: 1\r\n", "   c  \r\n", "  \r\n", "\r\n"},
     {{"a", "x\tb"}, {"b", "1 c"}}},
    {"aContinuationOfAnEmptyValueKeepsNoBlank",
     {"HTTP/1.1 200 OK\r\n", "A:\r\n", "  folded  \r\n", "\r\n"},
     {{"a", "folded"}}},
    {"aContinuationOfARepeatedNameEndsTheJoinedValue",
     {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "A: 3\r\n", " 4\r\n", "\r\n"},
     {{"a", "1, 3 4"}, {"b", "2"}}},
    {"interimAnswersAreDropped",
     {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
      "Link: </a>\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Link: </b>\r\n", "\r\n"},
     {{"link", "</b>"}}},
    // libcurl reads the code past any white space, and so takes these as
    // interim answers too.
    {"aTabBeforeTheInterimCode",
     {"HTTP/1.1 \t103 Early\r\n", "X-Request-ID: interim\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
      "X-Request-ID: final\r\n", "\r\n"},
     {{"x-request-id", "final"}}},
    {"aVerticalTabBeforeTheInterimCode",
     {"HTTP/1.1 \v103 Early\r\n", "Content-Type: text/html\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
      "Content-Encoding: gzip\r\n", "\r\n"},
     {{"content-encoding", "gzip"}}},
    {"aFormFeedBeforeTheInterimCode",
     {"HTTP/1.1 \f100 Continue\r\n", "A: 1\r\n", "\r\n", "HTTP/1.1 \f103 x\r\n", "B: 2\r\n", "\r\n",
      "HTTP/1.1 204 No Content\r\n", "C: 3\r\n", "\r\n"},
     {{"c", "3"}}},
    {"aHeadWithoutAnotherOneKeepsItsFields",
     {"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: x\r\n", "\r\n"},
     {{"upgrade", "x"}}},
    {"aStatusLineInAnyCase",
     {"HTTP/1.1 100 Continue\r\n", "A: 1\r\n", "\r\n", "http/1.1 200 OK\r\n", "B: 2\r\n", "\r\n"},
     {{"b", "2"}}},
    {"trailersAreNotTaken",
     {"HTTP/1.1 200 OK\r\n", "A: head\r\n", "Transfer-Encoding: chunked\r\n", "\r\n", "T: v\r\n",
      "A: trailer\r\n", "HTTP/1.1 200 OK: x\r\n", "\r\n"},
     {{"a", "head"}, {"transfer-encoding", "chunked"}}},
    {"theSecondVersionsStatusLine",
     {"HTTP/2 103 \r\n", "link: </a>\r\n", "\r\n", "HTTP/2 200 \r\n", "x: y\r\n", "\r\n"},
     {{"x", "y"}}},
    {"aRedirectIsAFinalAnswer",
     {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"},
     {{"location", "/next"}}},
};

class ResponseHeadersTest : public testing::TestWithParam<Case> {};

TEST_P(ResponseHeadersTest, GivesTheFinalAnswersFields) {
  EXPECT_EQ(collected(GetParam().lines), GetParam().fields);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Heads, ResponseHeadersTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A trailer may look like a status line ("HTTP/1.1 200 OK: x" is a field to
// libcurl); once the body has begun, nothing more is taken.
TEST(ResponseHeadersTest, NothingIsTakenOnceTheBodyHasBegun) {
  ResponseHeaders headers;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "A: head\r\n", "\r\n"}) headers.add(line);
  // From this call on even a complete head must leave the fields as they are.
  headers.bodyBegins();
  // These lines have the form of a new head, colon included; taking them would replace "head" or
  // join "trailer" to it.
  for (const char* line : {"HTTP/1.1 200 OK: x\r\n", "A: trailer\r\n", "\r\n"}) headers.add(line);
  EXPECT_EQ(headers.fields(), (Fields{{"a", "head"}}));
}

TEST(ResponseHeadersManyTest, SixtyThousandLinesGiveTheJoinedFields) {
  ResponseHeaders headers;
  headers.add("HTTP/1.1 200 OK\r\n");
  std::string lines = testsupport::shortHeaderLines(60000);
  // The generated lines are five bytes each, terminator included. Another length would make these
  // steps cut through the middle of lines.
  for (std::size_t at = 0; at < lines.size(); at += 5) headers.add(lines.substr(at, 5));
  headers.add("\r\n");
  EXPECT_EQ(headers.fields(), testsupport::shortHeaderFields(60000));
}

}  // namespace
}  // namespace quendaline
