// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>
#include <vector>

// Deterministic test data for the benchmarks: the same seed gives the same staff, users and
// entry/exit rows on every machine (own generator, no standard-library distributions, whose
// results differ between libraries).
namespace DataGenerator {

inline constexpr int StaffCount = 2000;
// The entry/exit rows cover these five years.
inline const QDate FirstDay{2020, 1, 1};
inline const QDate LastDay{2024, 12, 31};

class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    // splitmix64
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1
    quint64 below(quint64 bound) { return next() % bound; }
    bool chance(int percent) { return below(100) < quint64(percent); }

private:
    quint64 m_state;
};

struct Staff
{
    qint32 sicilId = 0;
    QString pdksNo; // the card number text
    QString adi;
    QString soyadi;
    bool calisiyor = true;
};

// One device user: an empty card is a user without a card.
struct User
{
    QString card;
    QString name;
};

// One PSGIRIS row without its generated id; nullopt is NULL.
struct Attendance
{
    QDate tarih;
    QTime saat;
    std::optional<qint32> sicilId;
    std::optional<qint32> makineNo;
    std::optional<qint32> sekli;
    std::optional<QString> tip;
    std::optional<QString> aciklama;
    QString pdksNo;
};

// The 2,000 staff of PSICIL; SICILID 1001 upwards, unique card numbers.
const std::vector<Staff> &staff();
// count users: the staff first (their cards and names), then further people; about one in
// two hundred has no card.
std::vector<User> users(int count);
// count rows in time order over the five years, on working days and hours. About two thirds
// come from the personnel system (SICILID, TIP, MAKINENO, SEKLI set), the rest as the station
// writes them (name in ACIKLAMA, card in PDKSNO, the rest NULL).
void attendance(int count, const std::function<void(const Attendance &)> &row);

// Wall-clock texts as the station's SQLite files hold them.
QString isoDate(QDate date);      // "YYYY-MM-DD 00:00:00.000"
QString isoTimeOfDay(QTime time); // "1899-12-30 HH:MM:SS.000"

} // namespace DataGenerator
