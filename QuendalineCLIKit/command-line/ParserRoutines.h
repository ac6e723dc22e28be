#pragma once

// The option routines shared by the sub-grammars of the parser. Internal to
// the command-line unit; nothing outside the parser calls them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/CLIError.h"

namespace quendaline::cliparser {

using Arguments = std::vector<std::string>;

// The parser's one kind of failure: "invalid_argument", exit code 2.
[[noreturn]] void fail(std::string detail);
CLIError invalidArgument(std::string detail);

// Takes the first argument exactly equal to `name` and the argument after
// it, whatever that looks like, and removes both. Absent: nothing, list
// unchanged. `name` last: fails with name + " requires a value".
std::optional<std::string> takeOption(std::string_view name, Arguments& arguments);

// Removes the first argument exactly equal to `flag`; tells whether there was one.
bool takeFlag(std::string_view flag, Arguments& arguments);

// Fails with "Unexpected argument: " + the first argument left.
void requireEmpty(const Arguments& arguments);

// Reads a whole text as a double: optional sign, a decimal number with
// optional fraction and exponent, the hexadecimal floating form, or the
// infinity and NaN words in any letter case; no blanks anywhere. Infinite
// and NaN results are given back; a decimal too large reads as infinity.
std::optional<double> readNumber(std::string_view text);

// takeOption, then readNumber; the value must be finite. Absent: the default.
// Otherwise fails with name + " must be a number".
double numberOption(std::string_view name, Arguments& arguments, double defaultValue);

// An optional sign and ASCII digits, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text);

// takeOption, then readInteger. Absent: the default. Otherwise fails with
// name + " must be an integer".
std::int64_t integerOption(std::string_view name, Arguments& arguments,
                           std::int64_t defaultValue);

// Upper-cases by full Unicode case mapping; the result must be one or more
// letters or marks, else "HTTP method must contain letters only".
std::string httpMethod(std::string_view text);

}  // namespace quendaline::cliparser
