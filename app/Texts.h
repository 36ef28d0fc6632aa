// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The station's own texts that the window shows, in Turkish, in one place; the window's
// captions are in Main.ui. Numbers in them follow Turkish rules: "30.000", "%52".
// The texts of the grid's deletion question are the toolkit's own and stay as users of the
// old station know them ("Delete record?" in a box titled "Confirm").
namespace Texts {

// The window's caption (Main.ui), which also titles the box of settings that stop the start:
// that box comes before the window exists.
inline const QString WindowCaption = QStringLiteral("Kapı Kartı Okuma");

// The first entry of a filter drop-down: no condition for the column.
inline const QString AllValues = QStringLiteral("(Tümü)");

// The filter panel's words: "[PDKSNO] eşittir '123' ve [ACIKLAMA] benzer 'ali*'".
inline const QString EqualsWord = QStringLiteral("eşittir");
inline const QString LikeWord = QStringLiteral("benzer");
inline const QString AndWord = QStringLiteral("ve");
// After a column's entry that cannot be read, which filters nothing out.
inline const QString InvalidDate = QStringLiteral("geçersiz tarih, uygulanmadı");
inline const QString InvalidTime = QStringLiteral("geçersiz saat, uygulanmadı");
inline const QString InvalidNumber = QStringLiteral("geçersiz sayı, uygulanmadı");
// The tool tip of a filter cell whose entry cannot be read.
inline const QString InvalidEntryTip = QStringLiteral("Bu değer okunamadı; süzme yapılmadı.");

// The time hint of the filter row: hour and minute.
inline const QString TimeHint = QStringLiteral("ss:dd");

// The platform's deletion question and the title of its box, kept as they are.
inline const QString DeleteQuestion = QStringLiteral("Delete record?");
inline const QString ConfirmTitle = QStringLiteral("Confirm");

// The date hint of the filter row for a date format of QLocale ("d.MM.yyyy"): the Turkish
// letters of day, month and year, two of each and a four-digit year ("gg.aa.yyyy").
QString dateHint(const QString &localeDateFormat);

// A number as Turkish texts write it: "30.000".
QString number(qint64 value);
// A share in percent, Turkish style: "%52".
QString percent(int value);

// The bottom strip while the device's users are fetched: "Kullanıcılar okunuyor: 12.000".
QString usersFetched(int fetched);
// The bottom strip while the fetched users are stored in the card list:
// "30.000 kullanıcıdan %16 kaydedildi" (stored of total, as a share).
QString userReadProgress(int stored, int total);

// The device link in the bottom strip.
inline const QString LinkUp = QStringLiteral("Cihaz: bağlı");
inline const QString LinkDown = QStringLiteral("Cihaz: bağlı değil");
// "Cihaz: bağlı değil, 8 sn sonra yeniden denenecek".
QString linkRetrying(int seconds);

// Texts of the window that stay in English: the grid's deletion question and its box's title.
QStringList keptInEnglish();

} // namespace Texts
