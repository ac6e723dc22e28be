/*
 * Reads header lines one by one as a small state machine: a status line opens a head, an empty
 * line closes it, and the next line either opens another or ends the reading. The fields of a
 * closed head stay until a new status line replaces them.
 */
#include "api/ResponseHeaders.h"

#include <utility>

#include "api/ASCIICase.h"

namespace quendaline {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view withoutTrailingSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// As libcurl tells a status line from anything else.
bool isStatusLine(std::string_view line) {
  constexpr std::string_view prefix = "http/";
  return line.size() >= prefix.size() && asciiLowercased(line.substr(0, prefix.size())) == prefix;
}

}  // namespace

void ResponseHeaders::add(std::string_view line) {
  switch (expecting_) {
    case Expecting::nothing:
      return;
    case Expecting::statusLine:
      if (!isStatusLine(line)) {
        expecting_ = Expecting::nothing;  // trailers
        return;
      }
      fields_.clear();
      // Clearing the map invalidates the old iterator, so it is reset before a continuation line
      // can use it.
      last_ = fields_.end();
      expecting_ = Expecting::fields;
      return;
    case Expecting::fields:
      break;
  }
  if (line.empty() || line.front() == '\r' || line.front() == '\n') {
    expecting_ = Expecting::statusLine;
    return;
  }
  std::size_t end = line.find('\r');
  if (end == std::string_view::npos) end = line.find('\n');
  std::string_view text = line.substr(0, end);

  // text has at least one character here: the line is not empty and does not start with a line
  // end.
  if (isBlank(text.front())) {
    if (last_ == fields_.end()) return;  // libcurl refuses such a head before this
    text = withoutTrailingSpace(text);
    while (text.size() > 1 && isBlank(text[0]) && isBlank(text[1])) text.remove_prefix(1);
    std::string& value = last_->second;
    if (value.empty()) {
      while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    }
    // After the value "a", the continuation "  b " is cut to " b", giving "a b".
    value += text;
    return;
  }

  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;  // refused by libcurl before this, too
  std::string name = asciiLowercased(text.substr(0, colon));
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  value = withoutTrailingSpace(value);
  // "A: 1" followed by "a: 2" leaves one entry "a" holding "1, 2".
  auto [entry, inserted] = fields_.try_emplace(std::move(name), value);
  if (!inserted) {
    entry->second += ", ";
    entry->second += value;
  }
  last_ = entry;
}

}  // namespace quendaline
