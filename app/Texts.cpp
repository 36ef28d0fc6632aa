// SPDX-License-Identifier: GPL-3.0-or-later
#include "Texts.h"

#include <QLocale>

namespace {

// Builds the window's variable texts with a fixed Turkish locale for grouped numbers, whatever the
// user's locale is. The progress texts are put together from number and percent, so that both
// follow one style.
QLocale turkish()
{
    return QLocale(QLocale::Turkish, QLocale::Turkey);
}

} // namespace

namespace Texts {

QString dateHint(const QString &localeDateFormat)
{
    QString hint;
    QChar previous;
    for (const QChar c : localeDateFormat) {
        // A run of one letter gives one group: in "d.MM.yyyy" the single d becomes "gg", and the
        // second M adds nothing after "aa". Separators are copied even when repeated.
        const bool repeated = c == previous;
        previous = c;
        if (c == QLatin1Char('d')) {
            if (!repeated)
                hint += QStringLiteral("gg");
        } else if (c == QLatin1Char('M')) {
            if (!repeated)
                hint += QStringLiteral("aa");
        } else if (c == QLatin1Char('y')) {
            if (!repeated)
                hint += QStringLiteral("yyyy");
        } else {
            hint += c;
        }
    }
    return hint;
}

QString linkRetrying(int seconds)
{
    return QStringLiteral("Cihaz: bağlı değil, %1 sn sonra yeniden denenecek").arg(seconds);
}

QString number(qint64 value)
{
    QLocale locale = turkish();
    locale.setNumberOptions({});
    return locale.toString(value);
}

QString percent(int value)
{
    return QLatin1Char('%') + QString::number(value);
}

QString usersFetched(int fetched)
{
    return QStringLiteral("Kullanıcılar okunuyor: %1").arg(number(fetched));
}

QString userReadProgress(int stored, int total)
{
    // Multiplied in 64 bits, as stored * 100 overflows an int above 21,474,836. The share is
    // rounded down: 4,999 of 30,000 gives 16. A total of zero gives 0 instead of a division by
    // zero.
    const int share = total > 0 ? int(qint64(stored) * 100 / total) : 0;
    return QStringLiteral("%1 kullanıcıdan %2 kaydedildi").arg(number(total), percent(share));
}

QStringList keptInEnglish()
{
    return {DeleteQuestion, ConfirmTitle};
}

} // namespace Texts
