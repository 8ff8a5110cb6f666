// The JSON value types by name, for headers that only pass values around or declare functions
// on them: nlohmann's forward declarations, not its full header, so including this costs the
// includer next to nothing. Code that builds, reads or writes values includes common/json.hpp.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace common::json {

using Value = nlohmann::json;                 // generic values: keys in ascending byte order
using OrderedValue = nlohmann::ordered_json;  // records: members in field order

// No white space between tokens; non-ASCII unescaped; invalid UTF-8 replaced.
std::string compact(const Value& value);
std::string compact(const OrderedValue& value);
// Two spaces per level.
std::string pretty(const Value& value);
std::string pretty(const OrderedValue& value);

}  // namespace common::json
