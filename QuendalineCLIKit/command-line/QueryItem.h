#pragma once

#include <optional>
#include <string>

namespace quendaline {

// One query item: a name and an optional value. Lists of them keep their
// order and may repeat a name.
struct QueryItem {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

}  // namespace quendaline
