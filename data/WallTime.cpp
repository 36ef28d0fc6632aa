// SPDX-License-Identifier: GPL-3.0-or-later
#include "WallTime.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Turns wall-clock readings into one signed count of milliseconds and back, with no time zone in
// the arithmetic. Texts enter through parse, which tries a fixed-position reader first and hands
// what that refuses to Qt; QDate values enter through their Julian day, shifted by this constant.
// On the way back, date and msOfDay split the count by floor division, and the text and QDateTime
// forms are built from those two parts.
constexpr qint64 JulianDayOfEpoch = 2440588; // 1970-01-01

// Rounds down where plain division rounds towards zero. Readings before 1970 need this: -1 ms is
// day -1 at 86399999 ms, not day 0 at -1 ms.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days inverse).
qint64 daysFromCivil(int year, int month, int day)
{
    // The year starts in March here, so a leap day comes last and January and February belong to
    // the year before. 1970-01-01 becomes era 4, year 369, day 306: 584388 + 135080 - 719468 = 0.
    year -= month <= 2;
    const qint64 era = floorDiv(year, 400);
    const int yearOfEra = int(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool isLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Reads exactly count digits at pos; -1 when one of them is not a digit.
int digits(QStringView text, qsizetype pos, int count)
{
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<qint64> parseFast(QStringView text)
{
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    // The month is checked before daysInMonth uses it as an index, and the size before text[4] and
    // text[7] are read.
    if (year < 0 || month < 1 || month > 12 || day < 1 || text.size() < 10 || text[4] != u'-' ||
        text[7] != u'-' || day > daysInMonth(year, month))
        return std::nullopt;
    qint64 ms = daysFromCivil(year, month, day) * WallTime::MsPerDay;
    if (text.size() == 10)
        return ms;
    if (text[10] != u' ' && text[10] != u'T')
        return std::nullopt;
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text.size() < 16 || text[13] != u':')
        return std::nullopt;
    ms += (hour * 60 + minute) * 60'000;
    if (text.size() == 16)
        return ms;
    const int second = digits(text, 17, 2);
    if (text[16] != u':' || second < 0 || second > 59)
        return std::nullopt;
    ms += second * 1000;
    if (text.size() == 19)
        return ms;
    if (text[19] != u'.' || text.size() == 20)
        return std::nullopt;
    int fraction = 0;
    int scale = 1000;
    for (qsizetype i = 20; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Three digits fill the milliseconds; later ones must still be digits but are dropped, so
        // .5 gives 500 and .1239 gives 123.
        if (scale > 1) {
            scale /= 10;
            fraction += (c - u'0') * scale;
        }
    }
    return ms + fraction;
}

} // namespace

qint64 WallTime::fromDateTime(const QDateTime &value)
{
    return fromDate(value.date()) + value.time().msecsSinceStartOfDay();
}

qint64 WallTime::fromDate(QDate date)
{
    return (date.toJulianDay() - JulianDayOfEpoch) * MsPerDay;
}

QDate WallTime::date(qint64 ms)
{
    return QDate::fromJulianDay(floorDiv(ms, MsPerDay) + JulianDayOfEpoch);
}

int WallTime::msOfDay(qint64 ms)
{
    return int(ms - floorDiv(ms, MsPerDay) * MsPerDay);
}

QDateTime WallTime::toDateTime(qint64 ms)
{
    return QDateTime(date(ms), QTime::fromMSecsSinceStartOfDay(msOfDay(ms)), Qt::LocalTime);
}

QDateTime WallTime::toUtcDateTime(qint64 ms)
{
    return QDateTime(date(ms), QTime::fromMSecsSinceStartOfDay(msOfDay(ms)), Qt::UTC);
}

QString WallTime::toIsoText(qint64 ms)
{
    const QDate d = date(ms);
    const int t = msOfDay(ms);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                             t / 3'600'000, t / 60'000 % 60, t / 1000 % 60, t % 1000);
}

QString WallTime::toIsoTextWithOffset(qint64 ms)
{
    const int offset = toDateTime(ms).offsetFromUtc();
    // Split without its sign, or each negative part would print its own minus. 7016 s gives
    // 01:56:56.
    const int size = std::abs(offset);
    QString text = toIsoText(ms) + (offset < 0 ? u'-' : u'+') +
                   QString::asprintf("%02d:%02d", size / 3600, size / 60 % 60);
    if (size % 60 != 0)
        text += QString::asprintf(":%02d", size % 60);
    return text;
}

qint64 WallTime::toSqlServerDatetime(qint64 ms)
{
    const qint64 day = floorDiv(ms, MsPerDay) * MsPerDay;
    // Counts 1/300 s steps from midnight, then turns them back into rounded milliseconds: 5 ms is
    // (15 + 5) / 10 = 2 steps, read back as 21 / 3 = 7 ms. At 86399999 ms the result would be a
    // full day, hence the cap.
    const qint64 step = ((ms - day) * 3 + 5) / 10;
    return day + std::min((step * 10 + 1) / 3, MsPerDay - 3);
}

std::optional<qint64> WallTime::parse(QStringView text)
{
    if (auto fast = parseFast(text))
        return fast;
    // Other ISO 8601 forms (a zone suffix, blanks around) through Qt, off the hot path.
    const QDateTime dateTime = QDateTime::fromString(text.trimmed().toString(), Qt::ISODateWithMs);
    // A zone suffix does not shift the result: fromDateTime takes the date and time as written, so
    // 10:00+03:00 stays 10:00.
    if (dateTime.isValid())
        return fromDateTime(dateTime);
    return std::nullopt;
}
