#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel {

// A time of day as the listener types it: "07:00" or "07:00:30".
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// Nothing for anything but HH:MM or HH:MM:SS within a day ("25:61" too).
std::optional<TimeOfDay> parseTimeOfDay(std::string_view text);
std::string timeOfDayText(const TimeOfDay& time);  // "07:00", or "07:00:30"

// A day of the local calendar.
struct CalendarDay {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    friend auto operator<=>(const CalendarDay&, const CalendarDay&) = default;
};

// Nothing for anything but a real day written YYYY-MM-DD.
std::optional<CalendarDay> parseCalendarDay(std::string_view text);
std::string calendarDayText(const CalendarDay& day);

// Wall-clock times in the local time zone (TZ), with its daylight-saving
// changes: the moment a time of day happens on a day. A time the clocks
// skip (02:30 on the day they go forward) happens when they land, at
// 03:00; a time they pass twice (the day they go back) happens the first
// time. Calls the C library's time zone functions, which read TZ.
class WallClock {
public:
    static std::time_t at(const CalendarDay& day, const TimeOfDay& time);
    // The local day of a moment, and the next day after one.
    static CalendarDay dayOf(std::time_t moment);
    static CalendarDay nextDay(const CalendarDay& day);
    // Monday 0 .. Sunday 6.
    static int weekdayOf(const CalendarDay& day);
};

}  // namespace korvanel
