#include "mv/datetime.hpp"

namespace mv::datetime {

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

// The grammar is the date-time production of RFC 3339, read strictly, with
// the project's decisions on what the grammar leaves open. They follow
// JSON Schema's "date-time" format, which is what manifest publishers check
// against:
// - Only "T" or "t" separates date and time; the space that the RFC lets
//   applications use for readability is refused, as JSON Schema refuses it.
// - A second of 60 is a leap second and is accepted only where one can
//   occur: at 23:59 in UTC after the offset is applied (so 15:59:60-08:00 is
//   fine). The date is not checked against the list of real leap seconds,
//   which grows over time and would make old, correct texts go stale.
bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (s[10] != 'T' && s[10] != 't') return false;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return false;
    if (hour > 23 || minute > 59 || second > 60) return false;

    std::size_t p = 19;
    if (p < s.size() && s[p] == '.') {
        std::size_t start = ++p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
        if (p == start) return false;
    }
    if (p >= s.size()) return false;
    int offset_minutes = 0;
    if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        int oh, om;
        if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om))
            return false;
        if (oh > 23 || om > 59) return false;
        offset_minutes = (s[p] == '+' ? 1 : -1) * (oh * 60 + om);
        p += 6;
    } else {
        return false;
    }
    if (p != s.size()) return false;

    if (second == 60) {
        int utc = ((hour * 60 + minute - offset_minutes) % 1440 + 1440) % 1440;
        if (utc != 23 * 60 + 59) return false;
    }
    return true;
}

}  // namespace mv::datetime
