// DOS names and dates for the files a publisher packs.
//
// Owns: what counts as a DOS 8.3 name here (upper case A to Z, digits and
// !#$%&'()-@^_`{}~; one to eight characters, then optionally a dot and one
// to three; no device name), the short names made for host names that are
// not such names, and the DOS date and time of a host time.
#pragma once

#include <stdint.h>
#include <time.h>

#include <optional>
#include <set>
#include <string>

namespace packer {

// The DOS name for a host file name: upper-cased (a to z only) when it is a
// valid 8.3 name, else nothing.
std::optional<std::string> dos_file_name(const std::string& host_name);

// A valid 8.3 name for host_name that is not in taken (names upper case):
// the name itself when it is one, else its letters and digits cut to 8.3
// as they stand when that is free, else cut further and numbered, as
// "LONGFI~1.TXT". Characters DOS does not take become "_"; spaces and dots
// inside the base are dropped; the extension is the part behind the last
// dot. Nothing when every numbered form is taken.
std::optional<std::string> dos_short_name(const std::string& host_name, const std::set<std::string>& taken);

struct DosStamp {
    uint16_t date;
    uint16_t time;
};

// DOS date and time words of a host time, in local time; 2-second
// resolution (seconds rounded down). Nothing for a time before 1980 or
// after 2107, which the date word cannot hold.
std::optional<DosStamp> dos_stamp(time_t t);

// As dos_stamp, but times before 1980 give 1980-01-01 00:00:00 and times
// after 2107 give 2107-12-31 23:59:58.
void dos_date_time(time_t t, uint16_t& date, uint16_t& time);

}  // namespace packer
