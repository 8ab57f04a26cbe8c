#include "schedule/duration_text.h"

namespace korvanel {

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
    constexpr long long kLongest = 24 * 3600;
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    long long total = 0;
    long long number = 0;
    bool digits = false;
    int lastUnit = 4;  // h=3, m=2, s=1: each part smaller than the one before
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            digits = true;
            if (number > kLongest) {
                return std::nullopt;
            }
            continue;
        }
        const int unit = c == 'h' ? 3 : c == 'm' ? 2 : c == 's' ? 1 : 0;
        if (unit == 0 || !digits || unit >= lastUnit) {
            return std::nullopt;
        }
        total += number * (unit == 3 ? 3600 : unit == 2 ? 60 : 1);
        number = 0;
        digits = false;
        lastUnit = unit;
    }
    if (digits) {
        if (lastUnit != 4) {
            return std::nullopt;  // "1h30" is unclear
        }
        total = number * 60;
    }
    if (total <= 0 || total > kLongest) {
        return std::nullopt;
    }
    return std::chrono::seconds(total);
}

}  // namespace korvanel
