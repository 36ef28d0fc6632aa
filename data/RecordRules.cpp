// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordRules.h"

#include "TextPattern.h"
#include "WallTime.h"

#include <QDateTime>
#include <QLocale>

#include <limits>

using namespace RecordRules;

namespace {

constexpr qint64 MsPerMinute = 60'000;

// Reduces a comparison result of any size to -1, 0 or 1, so that callers can negate it without
// overflow.
int sign(qint64 value)
{
    return (value > 0) - (value < 0);
}

// The locale's time format without a time-zone name: stored date-times have no zone.
QString timeFormat()
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // "HH:mm:ss t" becomes "HH:mm:ss " here, and trimming takes off the blank that is left.
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

QDate parseDate(const QString &entry)
{
    // The first format that gives a valid date wins, so the order settles ambiguous entries. With
    // a locale form of M/d/yyyy, "3/4/2024" is 4 March; "13/4/2024" fails there and is then read
    // by d/M/yyyy as 13 April.
    for (const QString &format : {entryDateFormat(), QStringLiteral("d.M.yyyy"),
                                  QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QLocale().toDate(entry, format);
        if (date.isValid())
            return date;
    }
    return QLocale().toDate(entry, QLocale::ShortFormat);
}

QTime parseTime(const QString &entry)
{
    for (const char *format : {"H:mm", "H:mm:ss", "H.mm"}) {
        const QTime time = QTime::fromString(entry, QString::fromLatin1(format));
        if (time.isValid())
            return time;
    }
    // The last attempt may fail too; the invalid time it then returns is what Filter::parse checks
    // for.
    return QLocale().toTime(entry, QLocale::ShortFormat);
}

} // namespace

QString RecordRules::qtFormat(const QString &displayFormat)
{
    QString format;
    // Tells minutes from months for the letter "m". An hour sets it and a day or year clears it,
    // while seconds and separators leave it alone: "dd.mm.yyyy hh:mm" becomes "dd.MM.yyyy HH:mm".
    bool afterHour = false;
    for (const QChar c : displayFormat) {
        switch (c.toLower().unicode()) {
        case u'h':
            format += QLatin1Char('H');
            afterHour = true;
            break;
        case u'n':
            format += QLatin1Char('m');
            break;
        case u'm':
            format += afterHour ? QLatin1Char('m') : QLatin1Char('M');
            break;
        case u'd':
        case u'y':
            format += c.toLower();
            afterHour = false;
            break;
        case u's':
        case u'z':
            format += c.toLower();
            break;
        default:
            format += c;
        }
    }
    return format;
}

QString RecordRules::entryDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // The check keeps a year that already has four digits from being doubled to eight letters;
    // "dd.MM.yy" becomes "dd.MM.yyyy".
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

bool RecordRules::showsTimeOfDay(const QString &displayFormat)
{
    if (displayFormat.isEmpty())
        return false;
    // The test needs the converted format, where case separates months from minutes: "hh:mm" turns
    // into "HH:mm", which has no "M" and so shows a time of day.
    const QString format = qtFormat(displayFormat);
    return !format.contains(QLatin1Char('d')) && !format.contains(QLatin1Char('M')) &&
           !format.contains(QLatin1Char('y'));
}

qint64 RecordRules::dayOf(qint64 ms)
{
    // Division in C++ rounds toward zero, so times before the epoch need a correction to land on
    // the day that contains them: -1 ms gives quotient 0 and remainder -1, hence day -1. An exact
    // multiple has remainder 0 and needs none.
    const qint64 day = ms / WallTime::MsPerDay;
    return ms % WallTime::MsPerDay < 0 ? day - 1 : day;
}

qint64 RecordRules::minuteOfDay(qint64 ms)
{
    // Whole minutes only: 08:30:59 gives 510, the same as 08:30:00.
    return WallTime::msOfDay(ms) / MsPerMinute;
}

QString RecordRules::dateTimeText(qint64 ms, const QString &displayFormat)
{
    const QDate date = WallTime::date(ms);
    const QTime time = QTime::fromMSecsSinceStartOfDay(WallTime::msOfDay(ms));
    if (showsTimeOfDay(displayFormat))
        return QLocale().toString(time, qtFormat(displayFormat));
    // UTC has no daylight-saving gaps, so every wall-clock time is valid and is shown unshifted.
    if (!displayFormat.isEmpty())
        return QLocale().toString(QDateTime(date, time, Qt::UTC), qtFormat(displayFormat));
    const QString dateText = QLocale().toString(date, QLocale::ShortFormat);
    if (time == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + QLocale().toString(time, timeFormat());
}

Filter Filter::parse(ColumnKind column, bool timeOfDay, const QString &entry)
{
    Filter filter;
    switch (column) {
    case ColumnKind::Text:
        filter.kind = Kind::Text;
        break;
    case ColumnKind::Integer: {
        bool ok = false;
        filter.number = entry.toLongLong(&ok);
        // A wildcard is looked for before the number counts: "12*" is a Pattern, "12" an Integer.
        // Text without a wildcard, or a number too large for 64 bits, is Invalid.
        filter.kind = TextPattern::hasWildcard(entry) ? Kind::Pattern
                      : ok                            ? Kind::Integer
                                                      : Kind::Invalid;
        break;
    }
    case ColumnKind::DateTime:
        if (timeOfDay) {
            const QTime time = parseTime(entry);
            // For an invalid time the number below comes out meaningless, which does no harm
            // because passes() never reads it for Kind::Invalid.
            filter.kind = time.isValid() ? Kind::Minute : Kind::Invalid;
            filter.number = time.hour() * 60 + time.minute();
        } else {
            const QDate date = parseDate(entry);
            filter.kind = date.isValid() ? Kind::Day : Kind::Invalid;
            filter.number = date.isValid() ? dayOf(WallTime::fromDate(date)) : 0;
        }
        break;
    }
    // Only these two kinds get a pattern; for the others the pointer stays null and must not be
    // followed. Copies of a filter share the one immutable pattern.
    if (filter.kind == Kind::Pattern || filter.kind == Kind::Text)
        filter.text = std::make_shared<const TextPattern>(entry);
    return filter;
}

bool Filter::passes(std::optional<qint64> value) const
{
    // An empty value fails every readable condition, but passes an Invalid one like any other
    // value. Kind::Text refuses here because text cells go through passesText().
    switch (kind) {
    case Kind::Invalid:
        return true;
    case Kind::Text:
        return false;
    case Kind::Pattern:
        return value && text->matches(QString::number(*value));
    case Kind::Integer:
        return value && *value == number;
    case Kind::Day:
        return value && dayOf(*value) == number;
    case Kind::Minute:
        return value && minuteOfDay(*value) == number;
    }
    return false;
}

bool Filter::passesText(const QString &value) const
{
    return kind == Kind::Invalid || (kind == Kind::Text && text->matches(value));
}

qint64 RecordRules::filterKey(ColumnKind column, bool timeOfDay, qint64 value)
{
    // Gives the same day or minute number that Filter::passes() compares with, so an entry picked
    // from the drop-down finds the rows it was made from.
    if (column != ColumnKind::DateTime)
        return value;
    return timeOfDay ? minuteOfDay(value) : dayOf(value);
}

QString RecordRules::filterEntry(ColumnKind column, bool timeOfDay, qint64 key)
{
    if (column != ColumnKind::DateTime)
        return QString::number(key);
    // Key 510 splits into 8 and 30 and is offered as "08:30".
    if (timeOfDay)
        return QTime(int(key / 60), int(key % 60)).toString(QStringLiteral("HH:mm"));
    return QLocale().toString(WallTime::date(key * WallTime::MsPerDay), entryDateFormat());
}

int RecordRules::compareValues(std::optional<qint64> a, std::optional<qint64> b)
{
    const qint64 lowest = std::numeric_limits<qint64>::min();
    const qint64 va = a.value_or(lowest);
    const qint64 vb = b.value_or(lowest);
    // Comparing instead of subtracting avoids overflow, since an empty value stands in as the
    // smallest 64-bit number.
    return va < vb ? -1 : va > vb ? 1 : 0;
}

int RecordRules::compareTexts(const QString &a, const QString &b)
{
    return sign(QString::localeAwareCompare(a, b));
}

quint64 RecordRules::sortKey(std::optional<qint64> value, bool descending)
{
    // Signed to unsigned order: empty (the lowest number) first.
    const quint64 ordered =
        quint64(value.value_or(std::numeric_limits<qint64>::min())) ^ (quint64(1) << 63);
    // Flipping the top bit maps the smallest number to 0, -1 to 2^63 - 1 and 0 to 2^63. The
    // complement reverses that order, so empty values come last when descending.
    return descending ? ~ordered : ordered;
}

quint64 RecordRules::sortKeyOfRank(quint32 rank, bool descending)
{
    // The rank is widened before the complement. Descending ranks 0 and 5 become 2^64 - 1 and 2^64
    // - 6, still only 5 apart, which keeps the number of radix passes small.
    return descending ? ~quint64(rank) : quint64(rank);
}
