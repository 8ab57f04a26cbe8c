#include "schedule/wall_clock.h"

#include <array>
#include <cstdio>

namespace korvanel {
namespace {

// Reads exactly `digits` digits at `at`.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::tm localOf(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

// Whether a moment reads as this day and time on the local clock.
bool readsAs(std::time_t moment, const CalendarDay& day, const TimeOfDay& time) {
    const std::tm local = localOf(moment);
    return local.tm_year + 1900 == day.year && local.tm_mon + 1 == day.month && local.tm_mday == day.day &&
           local.tm_hour == time.hour && local.tm_min == time.minute && local.tm_sec == time.second;
}

// The local clock's reading of a moment, comparable as one number.
long long readingOf(std::time_t moment) {
    const std::tm local = localOf(moment);
    return ((((local.tm_year + 1900LL) * 100 + local.tm_mon + 1) * 100 + local.tm_mday) * 100 + local.tm_hour) *
               10000 +
           local.tm_min * 100 + local.tm_sec;
}

std::time_t makeLocal(const CalendarDay& day, const TimeOfDay& time, int isDst) {
    std::tm wanted{};
    wanted.tm_year = day.year - 1900;
    wanted.tm_mon = day.month - 1;
    wanted.tm_mday = day.day;
    wanted.tm_hour = time.hour;
    wanted.tm_min = time.minute;
    wanted.tm_sec = time.second;
    wanted.tm_isdst = isDst;
    return std::mktime(&wanted);
}

}  // namespace

std::optional<TimeOfDay> parseTimeOfDay(std::string_view text) {
    if (text.size() != 5 && text.size() != 8) {
        return std::nullopt;
    }
    const std::optional<int> hour = digitsAt(text, 0, 2);
    const std::optional<int> minute = digitsAt(text, 3, 2);
    std::optional<int> second = 0;
    if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) {
        return std::nullopt;
    }
    if (text.size() == 8) {
        second = digitsAt(text, 6, 2);
    }
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return TimeOfDay{*hour, *minute, *second};
}

std::string timeOfDayText(const TimeOfDay& time) {
    char buffer[16];
    if (time.second != 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", time.hour, time.minute);
    }
    return buffer;
}

std::optional<CalendarDay> parseCalendarDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const std::optional<int> year = digitsAt(text, 0, 4);
    const std::optional<int> month = digitsAt(text, 5, 2);
    const std::optional<int> day = digitsAt(text, 8, 2);
    if (!year || !month || !day || *year < 1970 || *month < 1 || *month > 12 || *day < 1 ||
        *day > daysIn(*year, *month)) {
        return std::nullopt;
    }
    return CalendarDay{*year, *month, *day};
}

std::string calendarDayText(const CalendarDay& day) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}

std::time_t WallClock::at(const CalendarDay& day, const TimeOfDay& time) {
    // Standard and summer time each give a moment; those that read as the
    // time asked for are real, and the earlier one comes first.
    std::optional<std::time_t> found;
    for (const int isDst : {0, 1}) {
        const std::time_t moment = makeLocal(day, time, isDst);
        if (moment != static_cast<std::time_t>(-1) && readsAs(moment, day, time) && (!found || moment < *found)) {
            found = moment;
        }
    }
    if (found) {
        return *found;
    }
    // Skipped by the clocks: the first moment whose reading is past it.
    const long long wanted =
        (((day.year * 100LL + day.month) * 100 + day.day) * 100 + time.hour) * 10000 + time.minute * 100 + time.second;
    std::time_t low = makeLocal(day, time, -1) - 3 * 3600;
    std::time_t high = low + 6 * 3600;
    while (low < high) {
        const std::time_t middle = low + (high - low) / 2;
        if (readingOf(middle) >= wanted) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

CalendarDay WallClock::dayOf(std::time_t moment) {
    const std::tm local = localOf(moment);
    return CalendarDay{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CalendarDay WallClock::nextDay(const CalendarDay& day) {
    if (day.day < daysIn(day.year, day.month)) {
        return CalendarDay{day.year, day.month, day.day + 1};
    }
    if (day.month < 12) {
        return CalendarDay{day.year, day.month + 1, 1};
    }
    return CalendarDay{day.year + 1, 1, 1};
}

int WallClock::weekdayOf(const CalendarDay& day) {
    // Sakamoto's method: 0 is Sunday there.
    static constexpr std::array<int, 12> kOffsets = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int year = day.month < 3 ? day.year - 1 : day.year;
    const int sunday0 =
        (year + year / 4 - year / 100 + year / 400 + kOffsets[static_cast<std::size_t>(day.month - 1)] + day.day) % 7;
    return (sunday0 + 6) % 7;
}

}  // namespace korvanel
