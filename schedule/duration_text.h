#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace korvanel {

// A typed duration: "90" (minutes), "20s", "15m", "2h", or parts together
// such as "1h30m" or "1m30s". Nothing for anything else, for zero, or for
// more than a day.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace korvanel
