// SPDX-License-Identifier: MIT
#pragma once
// The locale's patterns, separators and names, handed to the core once at
// start-up: the screen-free core never asks the desktop itself.

#include <string>
#include <vector>

// Patterns use the letters d dd ddd dddd M MM MMM MMMM yy yyyy h hh H HH m mm
// s ss AP ap, with text in single quotes taken literally ('' is one quote).
// Also understood, as the desktop's own patterns may hold them: z zzz
// (milliseconds), A a (the AM/PM markers alone) and t (the local time zone's
// abbreviation); h is the 12-hour clock when the pattern shows an AM/PM
// marker. Any other character is literal.
struct TLocaleFormats {
    std::string ShortDate = "dd/MM/yyyy";
    std::string LongDate = "dddd, d MMMM yyyy";
    std::string LongTime = "HH:mm:ss";
    std::string TimeSeparator = ":";
    std::string ThousandSeparator = ",";
    std::vector<std::string> LongMonthNames = {"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::vector<std::string> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    std::vector<std::string> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string AmText = "AM";
    std::string PmText = "PM";
};
