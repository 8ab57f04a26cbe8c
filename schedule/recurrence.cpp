#include "schedule/recurrence.h"

#include <array>

namespace korvanel {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

std::optional<std::uint8_t> parseWeekdays(std::string_view text) {
    std::uint8_t days = 0;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        std::size_t index = 0;
        while (index < kDayNames.size() && kDayNames[index] != name) {
            ++index;
        }
        const auto bit = static_cast<std::uint8_t>(1u << index);
        if (index == kDayNames.size() || (days & bit) != 0) {
            return std::nullopt;
        }
        days = static_cast<std::uint8_t>(days | bit);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        if (text.empty()) {
            return std::nullopt;  // a trailing comma
        }
    }
    return days == 0 ? std::nullopt : std::optional<std::uint8_t>(days);
}

std::string weekdaysText(std::uint8_t weekdays) {
    std::string text;
    for (std::size_t i = 0; i < kDayNames.size(); ++i) {
        if ((weekdays & (1u << i)) != 0) {
            text += text.empty() ? "" : ",";
            text += kDayNames[i];
        }
    }
    return text;
}

std::optional<std::time_t> nextOccurrence(const Recurrence& recurrence, std::time_t after) {
    if (!recurrence.weekly()) {
        const std::time_t moment = WallClock::at(recurrence.day, recurrence.time);
        return moment > after ? std::optional<std::time_t>(moment) : std::nullopt;
    }
    // Today and the seven days after it hold the next one whatever the days.
    CalendarDay day = WallClock::dayOf(after);
    for (int i = 0; i < 8; ++i, day = WallClock::nextDay(day)) {
        if ((recurrence.weekdays & (1u << WallClock::weekdayOf(day))) == 0) {
            continue;
        }
        const std::time_t moment = WallClock::at(day, recurrence.time);
        if (moment > after) {
            return moment;
        }
    }
    return std::nullopt;
}

std::vector<std::time_t> occurrencesBetween(const Recurrence& recurrence, std::time_t from, std::time_t to,
                                            std::size_t limit) {
    std::vector<std::time_t> found;
    std::time_t after = from;
    while (found.size() < limit) {
        const std::optional<std::time_t> next = nextOccurrence(recurrence, after);
        if (!next || *next > to) {
            break;
        }
        found.push_back(*next);
        after = *next;
    }
    return found;
}

}  // namespace korvanel
