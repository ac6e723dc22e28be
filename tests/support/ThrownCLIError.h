#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "values/CLIError.h"

namespace quendaline::testsupport {

// The CLIError that `action` throws; a test failure when it throws none.
template <class Action>
CLIError thrownCLIError(Action&& action) {
  try {
    action();
  } catch (const CLIError& error) {
    return error;
  }
  ADD_FAILURE() << "no CLIError was thrown";
  return CLIError("", "", 0, std::nullopt, std::nullopt);
}

}  // namespace quendaline::testsupport
