// A value of a checked document as a generic value with its keys in order,
// built in time that grows with the value's size: a key that repeats is
// kept twice rather than looked up, as a lookup per key would grow with the
// square of an object's size.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/document_spans.h"

namespace zyq::json {

nlohmann::ordered_json value_at(std::string_view text, Span value);

}  // namespace zyq::json
