// Wall-clock schedules in a real time zone with daylight saving: the days the
// clocks change, weekdays, single days, what was missed, and bad input.
#include <gtest/gtest.h>

#include <ctime>

#include "schedule/recurrence.h"
#include "schedule/wall_clock.h"
#include "tests/support/temp_folder.h"

namespace korvanel {
namespace {

// A moment given in UTC.
std::time_t utc(int year, int month, int day, int hour, int minute = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

// Berlin: summer time from 29 March 2026 02:00 (to 03:00) to 25 October
// 2026 03:00 (back to 02:00).
class BerlinTime : public ::testing::Test {
protected:
    BerlinTime() { tzset(); }
    ~BerlinTime() override {
        zone_.reset();
        tzset();
    }
    std::unique_ptr<test::ScopedEnv> zone_ = std::make_unique<test::ScopedEnv>("TZ", "Europe/Berlin");
};

TEST_F(BerlinTime, ATimeHappensAtItsLocalHourOnTheDaysTheClocksChange) {
    EXPECT_EQ(WallClock::at({2026, 3, 28}, {7, 0, 0}), utc(2026, 3, 28, 6));
    EXPECT_EQ(WallClock::at({2026, 3, 29}, {7, 0, 0}), utc(2026, 3, 29, 5)) << "07:00 summer time";
    EXPECT_EQ(WallClock::at({2026, 3, 29}, {2, 30, 0}), utc(2026, 3, 29, 1)) << "skipped: at 03:00, when they land";
    EXPECT_EQ(WallClock::at({2026, 3, 29}, {2, 0, 0}), utc(2026, 3, 29, 1));
    EXPECT_EQ(WallClock::at({2026, 3, 29}, {3, 0, 0}), utc(2026, 3, 29, 1));
    EXPECT_EQ(WallClock::at({2026, 10, 25}, {2, 30, 0}), utc(2026, 10, 25, 0, 30)) << "twice: the first";
    EXPECT_EQ(WallClock::at({2026, 10, 25}, {7, 0, 0}), utc(2026, 10, 25, 6));

    // A daily alarm keeps its hour across both changes.
    const Recurrence daily{{7, 0, 0}, 0x7F, {}};
    EXPECT_EQ(nextOccurrence(daily, utc(2026, 3, 28, 6)), utc(2026, 3, 29, 5)) << "23 hours later";
    EXPECT_EQ(nextOccurrence(daily, utc(2026, 10, 24, 5)), utc(2026, 10, 25, 6)) << "25 hours later";
}

TEST_F(BerlinTime, WeekdaysSingleDaysAndWhatWasMissed) {
    EXPECT_EQ(WallClock::weekdayOf({2026, 12, 11}), 4) << "a Friday";
    EXPECT_EQ(WallClock::weekdayOf({2026, 3, 29}), 6) << "a Sunday";
    EXPECT_EQ(WallClock::weekdayOf({2000, 2, 29}), 1);

    const Recurrence workdays{{7, 0, 0}, *parseWeekdays("Mon,Tue,Wed,Thu,Fri"), {}};
    const std::time_t fridayMorning = utc(2026, 12, 11, 7);  // 08:00 local
    EXPECT_EQ(nextOccurrence(workdays, fridayMorning), utc(2026, 12, 14, 6)) << "Monday";
    EXPECT_EQ(nextOccurrence(workdays, utc(2026, 12, 11, 5, 59)), utc(2026, 12, 11, 6)) << "still today";
    EXPECT_EQ(nextOccurrence(workdays, utc(2026, 12, 11, 6)), utc(2026, 12, 14, 6)) << "strictly after";

    const Recurrence once{{21, 30, 0}, 0, {2026, 12, 31}};
    EXPECT_EQ(nextOccurrence(once, fridayMorning), utc(2026, 12, 31, 20, 30));
    EXPECT_FALSE(nextOccurrence(once, utc(2027, 1, 1, 0)));

    // Off from Friday 07:00 to Monday 10:00 local: Friday's and Monday's alarms.
    const std::vector<std::time_t> missed =
        occurrencesBetween(workdays, utc(2026, 12, 11, 6, 0) - 1, utc(2026, 12, 14, 9), 100);
    EXPECT_EQ(missed, (std::vector<std::time_t>{utc(2026, 12, 11, 6), utc(2026, 12, 14, 6)}));
    const Recurrence daily{{7, 0, 0}, 0x7F, {}};
    EXPECT_EQ(occurrencesBetween(daily, utc(2026, 1, 1, 0), utc(2026, 12, 31, 0), 5).size(), 5u) << "bounded";
    EXPECT_TRUE(occurrencesBetween(daily, utc(2026, 1, 1, 7), utc(2026, 1, 1, 8), 5).empty());
}

TEST(ScheduleText, TimesDaysAndWeekdaysAsTypedAndWhatIsRefused) {
    EXPECT_EQ(parseTimeOfDay("07:00"), (TimeOfDay{7, 0, 0}));
    EXPECT_EQ(parseTimeOfDay("23:59:59"), (TimeOfDay{23, 59, 59}));
    for (const char* bad : {"25:61", "24:00", "7:00", "07:60", "07:00:60", "", "07-00", "07:00:3", "0a:00",
                            "07:00 "}) {
        EXPECT_FALSE(parseTimeOfDay(bad)) << bad;
    }
    EXPECT_EQ(timeOfDayText({7, 0, 0}), "07:00");
    EXPECT_EQ(timeOfDayText({7, 0, 5}), "07:00:05");

    EXPECT_EQ(parseCalendarDay("2028-02-29"), (CalendarDay{2028, 2, 29}));
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "1969-12-31", "2026-1-01", "26-01-01",
                            "2026-04-31"}) {
        EXPECT_FALSE(parseCalendarDay(bad)) << bad;
    }
    EXPECT_EQ(calendarDayText({2026, 3, 9}), "2026-03-09");
    EXPECT_EQ(WallClock::nextDay({2026, 12, 31}), (CalendarDay{2027, 1, 1}));
    EXPECT_EQ(WallClock::nextDay({2028, 2, 28}), (CalendarDay{2028, 2, 29}));

    EXPECT_EQ(parseWeekdays("Sun"), 0x40);
    EXPECT_EQ(weekdaysText(*parseWeekdays("Fri,Mon")), "Mon,Fri");
    for (const char* bad : {"", "Mon,", "Mon,Mon", "mon", "Monday", ",Tue"}) {
        EXPECT_FALSE(parseWeekdays(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvanel
