#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/wall_clock.h"

namespace korvanel {

// When a schedule happens: at a time of day, once on a day or on chosen
// weekdays, in local wall-clock time (see WallClock for the days the clocks
// change).
struct Recurrence {
    TimeOfDay time;
    // Bit 0 Monday .. bit 6 Sunday; none means once, on `day`.
    std::uint8_t weekdays = 0;
    CalendarDay day;

    bool weekly() const { return weekdays != 0; }
};

// "Mon,Wed,Fri" and back; nothing for an unknown or repeated name.
std::optional<std::uint8_t> parseWeekdays(std::string_view text);
std::string weekdaysText(std::uint8_t weekdays);

// The first moment after `after` when it happens; nothing for a single day
// already past.
std::optional<std::time_t> nextOccurrence(const Recurrence& recurrence, std::time_t after);
// Those after `from` and up to `to`, oldest first, at most `limit`: what was
// missed while the program was not running.
std::vector<std::time_t> occurrencesBetween(const Recurrence& recurrence, std::time_t from, std::time_t to,
                                            std::size_t limit);

}  // namespace korvanel
