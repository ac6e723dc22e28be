#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quendaline {

// The header fields of the final answer of an exchange, gathered in one pass
// over the header lines as libcurl hands them over (status lines included,
// one line at a time, line ends kept). Interim (1xx) answers are dropped when
// they end, and whatever comes after the final answer's head (trailers) is
// not taken.
//
// Names are lower-cased (ASCII) and a repeated name keeps one entry, its
// values joined with ", " in the order received. A value loses the blanks
// (space, tab) before it and the white space after it; it ends at the line's
// first CR, or LF when it has none. A continuation line (one that starts
// with a blank) is added to the value of the field before it with one blank
// of its own kept, or none when that value is empty.
class ResponseHeaders {
 public:
  ResponseHeaders() = default;
  ResponseHeaders(const ResponseHeaders&) = delete;  // it points into its own map
  ResponseHeaders& operator=(const ResponseHeaders&) = delete;

  void add(std::string_view line);

  // The fields so far; all of them once the body begins.
  const std::map<std::string, std::string>& fields() const noexcept { return fields_; }

 private:
  enum class Expecting { statusLine, fields, nothing };

  Expecting expecting_ = Expecting::statusLine;
  bool interim_ = false;
  std::map<std::string, std::string> fields_;
  std::map<std::string, std::string>::iterator last_ = fields_.end();  // for continuations
};

}  // namespace quendaline
