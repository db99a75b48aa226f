#pragma once
// Creation dates: the many notations of document properties brought to one of
// three canonical forms, and their instants in seconds since the epoch. UTC and
// fixed offsets only; no time-zone database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::targets {

// One of "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM" (the
// local time at its own offset, not converted), "YYYY-MM-DDTHH:MM:SS", or
// "YYYY-MM-DD"; nothing when no date is recognised. Accepts RFC 3339 and ISO
// forms, PDF "D:" dates and Korean dates with 년/월/일 and 오전/오후.
// Years are 0000 to 9999. Never fails otherwise.
std::optional<std::string> normalize_created_date(std::string_view text);

// Seconds since 1970-01-01T00:00:00Z of an RFC 3339 date-time with offset
// (fraction dropped), of "YYYY-MM-DDTHH:MM:SS" read as UTC, or of
// "YYYY-MM-DD" at midnight UTC; nothing for any other text.
std::optional<int64_t> created_timestamp(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12,
// day valid for the month).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace vostrel::targets
