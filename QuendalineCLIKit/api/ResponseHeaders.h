#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quendaline {

// The header fields of the final answer of an exchange, gathered in one pass
// over the header lines as libcurl hands them over (status lines included,
// one line at a time, line ends kept).
//
// Which head is final is libcurl's call, not this reader's: libcurl reads
// another head after a head only when it took that one for an interim (1xx)
// answer, and then its first line is a status line ("HTTP/" in any case;
// libcurl writes one for HTTP/2 too). So every status line that follows a
// head starts a new head, whose fields replace the last one's, and the
// fields are those of the last head before the body. A line after a head
// that is no status line is a trailer, and nothing from there on is taken;
// nor is anything after bodyBegins(), which the transport calls where the
// body begins, and where a trailer could still look like a status line.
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
  // The heads are over: lines added from now on are not taken.
  void bodyBegins() noexcept { expecting_ = Expecting::nothing; }
  // Whether the next line would start a new head, were it a status line.
  bool betweenHeads() const noexcept { return expecting_ == Expecting::statusLine; }

  // The fields so far; the final answer's once the body begins.
  const std::map<std::string, std::string>& fields() const noexcept { return fields_; }

 private:
  enum class Expecting { statusLine, fields, nothing };

  Expecting expecting_ = Expecting::statusLine;
  std::map<std::string, std::string> fields_;
  std::map<std::string, std::string>::iterator last_ = fields_.end();  // for continuations
};

}  // namespace quendaline
