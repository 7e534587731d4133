/*
 * Checks that a text is a real UTC date or time and converts it to seconds since 1970-01-01.
 * utc_seconds has is_utc_date judge the text first, so its reads at fixed positions meet only
 * digits.
 */
#include "utc_time.h"

#include <cctype>

#include "reports.h"

namespace mictool::station {

std::string utc_now() {
    return report_time();
}

namespace {

int days_in_month(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

bool is_utc_date(const std::string& text) {
    const std::string date = "dddd-dd-dd";
    const std::string time = "dddd-dd-ddTdd:dd:ddZ";
    // A text of any length but 10 is held against the longer pattern, where the size test refuses
    // it unless it has 20 characters.
    const std::string& pattern = text.size() == date.size() ? date : time;
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        return std::stoi(text.substr(at, length));
    };
    const int year = field(0, 4);
    const int month = field(5, 2);
    const int day = field(8, 2);
    // The month is tested before days_in_month uses it as an array index; the order of these
    // conditions matters.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return false;
    }
    // A seconds field of 60, a leap second, is refused.
    return text.size() == date.size() ||
           (field(11, 2) <= 23 && field(14, 2) <= 59 && field(17, 2) <= 59);
}

std::optional<long long> utc_seconds(const std::string& text) {
    if (!is_utc_date(text)) {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        return std::stoll(text.substr(at, length));
    };
    // Days from 1970-01-01 to the date in the proleptic Gregorian calendar, counted in eras of
    // 400 years from 0000-03-01 (so that the leap day ends a year).
    long long year = field(0, 4);
    const long long month = field(5, 2);
    const long long day = field(8, 2);
    year -= month <= 2 ? 1 : 0;
    const long long era = year / 400;
    const long long year_of_era = year - era * 400;
    // Months count from March as 0, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61
    // and so on. For 1970-01-01 the year is 1969 and m is 10, so the day of the year is 306, the
    // day of the era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long long days = era * 146097 + day_of_era - 719468;
    // A date without a time counts as its midnight.
    const long long seconds =
        text.size() > 10 ? field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2) : 0;
    return days * 86400 + seconds;
}

} // namespace mictool::station
