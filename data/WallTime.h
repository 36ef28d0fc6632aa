// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// Date-times as the personnel database holds them: wall-clock values without a time zone (the
// time part of TARIH is 00:00, the date part of SAAT is 30 December 1899). They are kept as
// milliseconds since 1970-01-01 00:00 of that wall clock, so no time-zone rule can move them and
// a million rows sort and compare as plain integers.
namespace WallTime {

inline constexpr qint64 MsPerDay = 86'400'000;

// The wall-clock reading of value (its date() and time()), whatever its Qt::TimeSpec.
qint64 fromDateTime(const QDateTime &value);
qint64 fromDate(QDate date);
// Local-time QDateTime with the same wall-clock reading, for views and fields.
QDateTime toDateTime(qint64 ms);
// A QDateTime in UTC with the same reading: for drivers that bind date and time parts as given.
QDateTime toUtcDateTime(qint64 ms);
QDate date(qint64 ms);
int msOfDay(qint64 ms);

// "YYYY-MM-DD HH:MM:SS.zzz", the form SQLite files of this system store.
QString toIsoText(qint64 ms);
// The same followed by the station's UTC offset at that wall-clock time ("+03:00", "+01:56:56"
// before standard zones): a server column with a time zone stores the instant the station
// means, one without takes the wall clock and ignores the offset.
QString toIsoTextWithOffset(qint64 ms);
// What SQL Server's datetime stores of ms: steps of 1/300 s, half a step rounded up, read back
// in whole milliseconds (.000, .003, .007). The last half step of a day stays on that day
// (23:59:59.997) instead of turning into the next day's midnight.
qint64 toSqlServerDatetime(qint64 ms);
// Reads that form, its shorter variants ("YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.f]]", with " " or
// "T") quickly, and other ISO 8601 texts through Qt; nullopt when the text is no date.
std::optional<qint64> parse(QStringView text);

} // namespace WallTime
