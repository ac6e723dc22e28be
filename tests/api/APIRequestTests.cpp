#include "api/APIRequest.h"

#include <gtest/gtest.h>

namespace quendaline {
namespace {

TEST(APIRequestTest, TimeOutBoundsAreThirtyAndSixHundredSeconds) {
  EXPECT_EQ(APIRequest::defaultTimeout, 30.0);
  EXPECT_EQ(APIRequest::maxTimeout, 600.0);
}

TEST(APIRequestTest, KeepsItsFieldsUnchanged) {
  APIRequest request("patch", "https://example.test/a?b", {{"X-Name", "v"}}, "body", 1.5, 42,
                     "out/file.bin");
  EXPECT_EQ(request.method, "patch");
  EXPECT_EQ(request.url, "https://example.test/a?b");
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"X-Name", "v"}}));
  EXPECT_EQ(request.body, "body");
  EXPECT_EQ(request.timeout, 1.5);
  EXPECT_EQ(request.inlineLimit, 42);
  EXPECT_EQ(request.outputFile, std::filesystem::path("out/file.bin"));
}

TEST(APIRequestTest, ByDefaultTheBodyHasNoLimitAndNoFile) {
  APIRequest request("GET", "https://example.test/", {}, std::nullopt, 30);
  EXPECT_EQ(request.inlineLimit, std::nullopt);
  EXPECT_EQ(request.outputFile, std::nullopt);
}

TEST(APIRequestTest, EqualWhenAllFieldsAre) {
  APIRequest base("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30);
  EXPECT_EQ(base, APIRequest("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30));
  EXPECT_NE(base, APIRequest("get", "https://example.test/", {{"A", "1"}}, std::nullopt, 30));
  EXPECT_NE(base, APIRequest("GET", "https://example.test/x", {{"A", "1"}}, std::nullopt, 30));
  EXPECT_NE(base, APIRequest("GET", "https://example.test/", {{"a", "1"}}, std::nullopt, 30));
  EXPECT_NE(base, APIRequest("GET", "https://example.test/", {{"A", "1"}}, "", 30));
  EXPECT_NE(base, APIRequest("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 31));
  EXPECT_NE(base, APIRequest("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30, 8));
  APIRequest limited("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30, 8);
  EXPECT_EQ(limited, APIRequest("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30, 8));
  EXPECT_NE(limited,
            APIRequest("GET", "https://example.test/", {{"A", "1"}}, std::nullopt, 30, 8, "f"));
}

}  // namespace
}  // namespace quendaline
