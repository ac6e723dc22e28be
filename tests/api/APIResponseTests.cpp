#include "api/APIResponse.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "FileSystem.h"
#include "support/TemporaryDirectory.h"

namespace quendaline {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(APIResponseTest, LowerCasesHeaderNamesAndKeepsValues) {
  APIResponse response(
      201, {{"X-Request-ID", "Req-AB"}, {"Content-Type", "Text/HTML"}, {"ÉTAG", "v"}}, "data");
  EXPECT_EQ(response.status(), 201);
  EXPECT_EQ(response.data(), "data");
  EXPECT_EQ(response.headers(),
            (Fields{{"x-request-id", "Req-AB"}, {"content-type", "Text/HTML"}, {"étag", "v"}}));
  EXPECT_EQ(response.requestID(), "Req-AB");
  EXPECT_EQ(response.contentType(), "Text/HTML");
}

TEST(APIResponseTest, MissingFieldsGiveNothing) {
  APIResponse response(204, {{"Location", "/x"}}, "");
  EXPECT_EQ(response.requestID(), std::nullopt);
  EXPECT_EQ(response.contentType(), std::nullopt);
  EXPECT_TRUE(response.data().empty());
}

TEST(APIResponseTest, NamesDifferingOnlyInCaseLeaveOneEntry) {
  APIResponse response(200, {{"Content-Type", "a"}, {"content-type", "b"}}, "");
  ASSERT_EQ(response.headers().size(), 1u);
  std::string value = response.headers().at("content-type");
  EXPECT_TRUE(value == "a" || value == "b") << value;
}

TEST(APIResponseTest, NamesThatAreNotTextKeepTheirBytes) {
  APIResponse response(200, {{"X-\xFF", "v"}}, "");
  EXPECT_EQ(response.headers(), (Fields{{"x-\xFF", "v"}}));
}

TEST(APIResponseTest, EqualWhenStatusHeadersAndDataAre) {
  APIResponse base(200, {{"A", "1"}}, "x");
  EXPECT_EQ(base, APIResponse(200, {{"a", "1"}}, "x"));
  EXPECT_NE(base, APIResponse(201, {{"a", "1"}}, "x"));
  EXPECT_NE(base, APIResponse(200, {{"a", "2"}}, "x"));
  EXPECT_NE(base, APIResponse(200, {{"a", "1"}}, "y"));
}

TEST(APIResponseTest, AnOversizedBodyHoldsNoBytes) {
  APIResponse response(413, {{"X-Request-ID", "r"}}, BodyCutOff{});
  EXPECT_EQ(response.status(), 413);
  EXPECT_EQ(response.requestID(), "r");
  EXPECT_EQ(response.data(), "");
  ASSERT_TRUE(response.oversized().has_value());
  EXPECT_TRUE(std::holds_alternative<BodyCutOff>(*response.oversized()));
  EXPECT_EQ(APIResponse(200, {}, "").oversized(), std::nullopt);
}

TEST(APIResponseTest, EqualityIncludesWhatBecameOfTheBody) {
  testsupport::TemporaryDirectory directory;
  auto file = std::make_shared<AtomicFile>(directory / "f");
  SpooledBody spooled{file, 9, "digest"};
  EXPECT_EQ(APIResponse(200, {}, spooled), APIResponse(200, {}, spooled));
  EXPECT_NE(APIResponse(200, {}, spooled), APIResponse(200, {}, BodyCutOff{}));
  EXPECT_NE(APIResponse(200, {}, BodyNotWritten{}), APIResponse(200, {}, BodyCutOff{}));
  EXPECT_NE(APIResponse(200, {}, spooled), APIResponse(200, {}, SpooledBody{file, 10, "digest"}));
  EXPECT_NE(APIResponse(200, {}, BodyCutOff{}), APIResponse(200, {}, ""));
}

}  // namespace
}  // namespace quendaline
