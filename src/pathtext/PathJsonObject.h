// The report's JSON object before it becomes text, for the parts that add
// to it (link speeds).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "path/PathReport.h"

namespace quarnel::pathtext {

nlohmann::ordered_json ReportJsonObject(const path::PathReport& report);
// The object as ReportJson() prints it.
std::string JsonText(const nlohmann::ordered_json& json);

}  // namespace quarnel::pathtext
