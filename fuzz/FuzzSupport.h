#pragma once

// Shared pieces of the fuzz targets. A target traps on any broken
// expectation, so libFuzzer keeps the input as a crash; an input that the
// code under test merely refuses, in the way it promises, is no finding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command-line/ParserRoutines.h"
#include "values/CLIError.h"
#include "values/OutputEnvelope.h"
#include "values/json/UnicodeText.h"

namespace quendaline::fuzz {

// The output line's form of a value, or nothing when the writer refuses it
// (nesting too deep).
inline std::optional<std::string> sortedText(const JSONValue& value) {
  try {
    return value.encoded(true);
  } catch (const JSONEncodingError&) {
    return std::nullopt;
  }
}

inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One output line: valid UTF-8, one line feed at the end and no other line
// feed or carriage return byte anywhere.
inline void requireOutputLine(std::string_view line) {
  require(isValidUTF8(line));
  require(line.ends_with('\n'));
  line.remove_suffix(1);
  require(line.find_first_of("\n\r") == std::string_view::npos);
}

// A command line made of fuzz bytes. Everything before the first pair of
// bytes FF FF is the argument list, split at NUL bytes (no bytes at all: no
// arguments; "a\0" is "a" and an empty argument); everything after the pair
// is standard input. FF never occurs in UTF-8, so the pair stands out while a
// single FF can still test arguments that are not UTF-8.
struct CommandLine {
  cliparser::Arguments arguments;
  std::string stdinBytes;
};

inline CommandLine commandLine(std::string_view bytes) {
  CommandLine result;
  std::string_view argumentBytes = bytes;
  if (std::size_t marker = bytes.find("\xFF\xFF"); marker != std::string_view::npos) {
    argumentBytes = bytes.substr(0, marker);
    result.stdinBytes = bytes.substr(marker + 2);
  }
  if (argumentBytes.empty()) return result;
  for (;;) {
    std::size_t end = argumentBytes.find('\0');
    result.arguments.emplace_back(argumentBytes.substr(0, end));
    if (end == std::string_view::npos) break;
    argumentBytes.remove_prefix(end + 1);
  }
  return result;
}

// The parser's one kind of failure, and a failure line that can be printed.
inline void requireArgumentFailure(const CLIError& error) {
  require(error.code == "invalid_argument");
  require(error.exitCode == 2);
  require(!error.status.has_value());
  require(!error.requestID.has_value());
  require(!error.detail.empty());
  requireOutputLine(OutputEnvelope::failure(error).encodedLine());
}

// Runs `parse`: its result, or nothing when it failed as the parser must
// fail. Any other exception traps.
template <class Parse>
auto parsedOrRefused(Parse&& parse) -> std::optional<decltype(parse())> {
  try {
    return parse();
  } catch (const CLIError& error) {
    requireArgumentFailure(error);
  } catch (...) {
    __builtin_trap();
  }
  return std::nullopt;
}

}  // namespace quendaline::fuzz
