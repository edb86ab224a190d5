// The query of a request's target ("target=host&module=x"), as HTML forms
// and Prometheus' scrapes write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::exporter {

// The first value of parameter `name`, with '+' as a space and %XX decoded;
// an empty text for a parameter without a value. Nothing when the query has
// no such parameter, or its value holds a '%' that is not followed by two
// hex digits.
std::optional<std::string> QueryParameter(std::string_view query, std::string_view name);

}  // namespace quarnel::exporter
