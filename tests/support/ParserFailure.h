#pragma once

// The detail of the argument failure that `call` throws. Every parser failure
// is "invalid_argument" with exit code 2 and neither status nor request id;
// anything else is reported as a test failure.

#include <gtest/gtest.h>

#include <string>

#include "support/ThrownCLIError.h"
#include "values/CLIError.h"

namespace quendaline::testsupport {

template <class Call>
std::string parserFailureDetail(Call&& call) {
  CLIError error = thrownCLIError(std::forward<Call>(call));
  EXPECT_EQ(error.code, "invalid_argument");
  EXPECT_EQ(error.exitCode, 2);
  EXPECT_FALSE(error.status.has_value());
  EXPECT_FALSE(error.requestID.has_value());
  return error.detail;
}

}  // namespace quendaline::testsupport
