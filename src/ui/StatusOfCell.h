// Which probe status a result cell reports, so that the window can explain
// the number without changing the text the measurements wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel {

// The status that the "Action" cell of an MTU search row shows; its "Result"
// cell ("OK"/"Error") reports the same probe.
std::optional<std::int32_t> StatusOfSearchAction(std::string_view action);

// The status that the "Status" cell of a benchmark row shows.
std::optional<std::int32_t> StatusOfBenchmarkStatus(std::string_view status);

}  // namespace quarnel
