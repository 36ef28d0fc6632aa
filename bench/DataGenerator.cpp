// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataGenerator.h"

#include <QSet>
#include <QStringList>

namespace DataGenerator {

namespace {

// Builds repeatable staff, device users and entry/exit rows from fixed seeds. The staff list is
// made once and is the base of the rest: users copy its cards and names first, and each attendance
// row picks one of its people. Each of the three generators starts its own random sequence, so
// drawing more of one does not shift another. Card numbers already given to staff are kept in a
// shared set, which must be filled before further users are drawn.
constexpr quint64 StaffSeed = 0x6B617069'6B617274ull;
constexpr quint64 UserSeed = 0x75736572'73303031ull;
constexpr quint64 AttendanceSeed = 0x70736769'72697331ull;

// The order and length of this list are part of the generated data: a name is picked by remainder,
// so adding or moving one changes the people drawn.
const QStringList &firstNames()
{
    static const QStringList names{
        QStringLiteral("Ayşe"),   QStringLiteral("Çağrı"),      QStringLiteral("Şükrü"),
        QStringLiteral("İsmail"), QStringLiteral("Gülşen"),     QStringLiteral("Ömer"),
        QStringLiteral("Ümit"),   QStringLiteral("Işıl"),       QStringLiteral("Özge"),
        QStringLiteral("Doğan"),  QStringLiteral("Mehmet"),     QStringLiteral("Fatma"),
        QStringLiteral("Hülya"),  QStringLiteral("Süleyman"),   QStringLiteral("Gökhan"),
        QStringLiteral("Çiğdem"), QStringLiteral("Şebnem"),     QStringLiteral("İlknur"),
        QStringLiteral("Oğuz"),   QStringLiteral("Ağah"),       QStringLiteral("Bülent"),
        QStringLiteral("Zeynep"), QStringLiteral("Emine"),      QStringLiteral("Tuğba"),
        QStringLiteral("Kübra"),  QStringLiteral("Barış"),      QStringLiteral("Ercüment"),
        QStringLiteral("Gönül"),  QStringLiteral("Şerafettin"), QStringLiteral("Nilüfer"),
        QStringLiteral("Yiğit"),  QStringLiteral("Öykü"),
    };
    return names;
}

const QStringList &lastNames()
{
    static const QStringList names{
        QStringLiteral("Yılmaz"),  QStringLiteral("Öztürk"),   QStringLiteral("Şahin"),
        QStringLiteral("Çelik"),   QStringLiteral("Doğan"),    QStringLiteral("Aydın"),
        QStringLiteral("Güneş"),   QStringLiteral("Kılıç"),    QStringLiteral("Arslan"),
        QStringLiteral("Karagöz"), QStringLiteral("Ünal"),     QStringLiteral("Çakır"),
        QStringLiteral("Erdoğan"), QStringLiteral("Koç"),      QStringLiteral("Kurt"),
        QStringLiteral("Özdemir"), QStringLiteral("Ağaoğlu"),  QStringLiteral("Işık"),
        QStringLiteral("Gündüz"),  QStringLiteral("Tekinalp"), QStringLiteral("Bozkurt"),
        QStringLiteral("Kaya"),    QStringLiteral("Demir"),    QStringLiteral("Şimşek"),
        QStringLiteral("Yücel"),   QStringLiteral("Sönmez"),   QStringLiteral("Türkoğlu"),
        QStringLiteral("Ilgaz"),   QStringLiteral("Çağlayan"), QStringLiteral("Gürsoy"),
        QStringLiteral("Köse"),    QStringLiteral("Ekşioğlu"),
    };
    return names;
}

// A card number text not drawn before: 32-bit readers give 7 to 10 digits.
QString newCard(Random &random, QSet<quint32> &used)
{
    // Draws again on a repeat. The range is 1,000,000 to 4,294,967,294, so the sum fits quint32.
    for (;;) {
        const quint32 card = quint32(1'000'000 + random.below(4'294'967'295ull - 1'000'000));
        if (!used.contains(card)) {
            used.insert(card);
            return QString::number(card);
        }
    }
}

QSet<quint32> &usedCards()
{
    static QSet<quint32> used;
    return used;
}

QList<QDate> workingDays()
{
    QList<QDate> days;
    for (QDate day = FirstDay; day <= LastDay; day = day.addDays(1)) {
        // Monday to Friday, and one Saturday in four for the shift workers.
        if (day.dayOfWeek() <= 5 || (day.dayOfWeek() == 6 && day.weekNumber() % 4 == 0))
            days.append(day);
    }
    return days;
}

} // namespace

const std::vector<Staff> &staff()
{
    // Runs on the first call only; later calls return the same list, so references to its entries
    // stay valid.
    static const std::vector<Staff> list = [] {
        Random random(StaffSeed);
        std::vector<Staff> result;
        result.reserve(StaffCount);
        for (int i = 0; i < StaffCount; ++i) {
            Staff s;
            s.sicilId = 1001 + i;
            // The order of the draws in this loop decides the data: moving one changes all the
            // staff after it.
            s.pdksNo = newCard(random, usedCards());
            s.adi = firstNames().at(qsizetype(random.below(quint64(firstNames().size()))));
            s.soyadi = lastNames().at(qsizetype(random.below(quint64(lastNames().size()))));
            s.calisiyor = !random.chance(8);
            result.push_back(s);
        }
        return result;
    }();
    return list;
}

std::vector<User> users(int count)
{
    const std::vector<Staff> &people = staff();
    Random random(UserSeed);
    // A copy, taken after staff() has filled the set: new cards avoid those of the staff, and a
    // repeated call starts from the same set and gives the same cards.
    QSet<quint32> used = usedCards();
    std::vector<User> result;
    result.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Staff use no random draws here, and a count below 2,000 gives just the first staff.
        if (i < int(people.size())) {
            const Staff &s = people[size_t(i)];
            result.push_back({s.pdksNo, s.adi + QLatin1Char(' ') + s.soyadi});
            continue;
        }
        User user;
        if (random.below(200) != 0)
            user.card = newCard(random, used);
        user.name = firstNames().at(qsizetype(random.below(quint64(firstNames().size())))) +
                    QLatin1Char(' ') +
                    lastNames().at(qsizetype(random.below(quint64(lastNames().size()))));
        result.push_back(user);
    }
    return result;
}

void attendance(int count, const std::function<void(const Attendance &)> &row)
{
    const std::vector<Staff> &people = staff();
    const QList<QDate> days = workingDays();
    Random random(AttendanceSeed);
    for (int i = 0; i < count; ++i) {
        const Staff &s = people[size_t(random.below(people.size()))];
        Attendance a;
        // Spreads the rows evenly and keeps dates ascending; the time of day is drawn separately.
        // With 1,000 days and 10,000 rows, rows 0 to 9 get day 0 and row 9,999 gets day 999. The
        // 64-bit product avoids overflow.
        a.tarih = days.at(qsizetype(qint64(i) * days.size() / count));
        // Entries around 08:00, exits around 17:30, a few reads in between.
        const int kind = int(random.below(100));
        int minute;
        // 46% fall in 07:20 to 09:09, 46% in 17:00 to 18:39 and 8% in 09:30 to 16:29.
        if (kind < 46)
            minute = 7 * 60 + 20 + int(random.below(110));
        else if (kind < 92)
            minute = 17 * 60 + int(random.below(100));
        else
            minute = 9 * 60 + 30 + int(random.below(420));
        a.saat = QTime(minute / 60, minute % 60, int(random.below(60)));
        a.pdksNo = s.pdksNo;
        if (random.below(3) != 0) {
            a.sicilId = s.sicilId;
            // The reads in between also get C.
            a.tip = kind < 46 ? QStringLiteral("G") : QStringLiteral("C");
            a.makineNo = 1 + int(random.below(2));
            a.sekli = int(random.below(2));
            if (random.chance(3))
                a.aciklama = QStringLiteral("Elle girildi: izin dönüşü");
        } else {
            a.aciklama = s.adi + QLatin1Char(' ') + s.soyadi;
        }
        // The row lives only until the callback returns, so a receiver that keeps it must copy it.
        row(a);
    }
}

QString isoDate(QDate date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}

QString isoTimeOfDay(QTime time)
{
    // The date part is constant, only the time varies: 08:05 gives "1899-12-30 08:05:00.000".
    return QStringLiteral("1899-12-30 ") + time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace DataGenerator
