#pragma once

// The detail of the argument failure that `call` throws. Every parser failure
// is "invalid_argument" with exit code 2 and neither status nor request id;
// anything else is reported as a test failure.

#include <gtest/gtest.h>

#include <string>

#include "values/CLIError.h"

namespace quendaline::testsupport {

template <class Call>
std::string parserFailureDetail(Call&& call) {
  try {
    call();
  } catch (const CLIError& error) {
    EXPECT_EQ(error.code, "invalid_argument");
    EXPECT_EQ(error.exitCode, 2);
    EXPECT_FALSE(error.status.has_value());
    EXPECT_FALSE(error.requestID.has_value());
    return error.detail;
  }
  ADD_FAILURE() << "no failure";
  return "(no failure)";
}

}  // namespace quendaline::testsupport
