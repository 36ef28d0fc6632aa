// SPDX-License-Identifier: GPL-3.0-or-later
// One card lookup: MemData::Locate("KartNo", card) in a card list built as the station builds
// pKartlar (fields Isim and KartNo of 20 bytes, one Insert/Post per device user, in the device's
// order), against a QHash lookup of the same texts and a linear scan of the stored 8-bit texts,
// in the same run. Every call is timed on its own; the figure is the median over many calls of
// cards drawn at random from the list. The first Locate, which builds the list's lookup index,
// and a card that is not in the list are reported apart.
#include "Bench.h"
#include "DataGenerator.h"
#include "Measure.h"

#include "CodePage.h"
#include "Field.h"
#include "MemData.h"

#include <QFile>
#include <QHash>

namespace Bench {

namespace {

// One line of a users file, split at its first semicolon: "1001;Ali;x" gives card "1001" and name
// "Ali;x".
struct User
{
    QString card;
    QString name;
};

// Keeps the file's order and any duplicate cards, since lookupIn inserts one row per entry. A file
// that cannot be opened throws instead of giving an empty list.
std::vector<User> readUsers(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    std::vector<User> users;
    while (!file.atEnd()) {
        // Trimming also drops the line end that readLine keeps, which would otherwise become part
        // of the name.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A line without a semicolon becomes a card with an empty name; a line that starts with
        // one has an empty card, which lookupIn stores but never looks up.
        users.push_back({line.section(QLatin1Char(';'), 0, 0), line.section(QLatin1Char(';'), 1)});
    }
    return users;
}

// Returns one sample in µs per sought text, in the same order. The cost of reading the clock is
// inside each sample, and what lookup returns is dropped, so callers gather results through
// captured variables.
template <typename Lookup> std::vector<double> timeEach(const QStringList &sought, Lookup lookup)
{
    std::vector<double> samples;
    samples.reserve(size_t(sought.size()));
    for (const QString &card : sought) {
        const auto start = Measure::Clock::now();
        lookup(card);
        const auto end = Measure::Clock::now();
        samples.push_back(Measure::usBetween(start, end));
    }
    return samples;
}

void lookupIn(const QString &path, int iterations)
{
    const std::vector<User> users = readUsers(path);
    MemData list(nullptr, QStringLiteral("pKartlar"));
    TField *isim = list.addStringField(QStringLiteral("Isim"), 20);
    TField *kartNo = list.addStringField(QStringLiteral("KartNo"), 20);
    list.Open();
    // The fill time goes only into the note, not into the table.
    const auto fillStart = Measure::Clock::now();
    for (const User &user : users) {
        list.Insert();
        isim->setAsString(user.name);
        kartNo->setAsString(user.card);
        list.Post();
    }
    const double fillMs = Measure::msBetween(fillStart, Measure::Clock::now());

    // Rows with an empty card stay in the list and count towards its size, but are not drawn as
    // sought cards.
    QStringList cards;
    for (const User &user : users) {
        if (!user.card.isEmpty())
            cards.append(user.card);
    }
    // Drawn with replacement, so a card can be sought more than once.
    DataGenerator::Random random(0x10CA7Eull);
    QStringList sought;
    for (int i = 0; i < iterations; ++i)
        sought.append(cards.at(qsizetype(random.below(quint64(cards.size())))));
    const QString unknown = QStringLiteral("3999999999");

    // Baselines over the same texts.
    QHash<QString, int> hash;
    std::vector<QByteArray> stored;
    // The texts are read back from the list, so the baselines hold what the KartNo field kept, not
    // what the file said. For a duplicate card the hash keeps the last row while the scan stops at
    // the first; the row numbers are not compared.
    for (int row = 0; row < list.recordCount(); ++row) {
        const QString text = list.rowValue(row, kartNo->index()).toString();
        hash.insert(text, row);
        stored.push_back(CodePage::encode(text, 20));
    }

    // This must stay the first Locate on the list: a call before it would build the index untimed,
    // and without it that cost would fall into the first sample below.
    const auto firstStart = Measure::Clock::now();
    if (!list.Locate(QStringLiteral("KartNo"), sought.front()))
        throw std::runtime_error("a card of the list was not found");
    const double firstUs = Measure::usBetween(firstStart, Measure::Clock::now());

    // Each hit adds 1, so 20000 iterations must end with exactly 20000.
    int found = 0;
    const std::vector<double> locate = timeEach(
        sought, [&](const QString &card) { found += list.Locate(QStringLiteral("KartNo"), card); });
    if (found != iterations)
        throw std::runtime_error("Locate missed cards of the list");
    // The hit count has already been checked, so adding to it here no longer affects the outcome.
    const std::vector<double> locateUnknown =
        timeEach(QStringList(1000, unknown), [&](const QString &card) {
            found += list.Locate(QStringLiteral("KartNo"), card);
        });
    // Writing to a volatile keeps the compiler from removing lookups whose results nothing else
    // uses.
    volatile int sink = 0;
    const std::vector<double> hashed =
        timeEach(sought, [&](const QString &card) { sink = sink + hash.value(card, -1); });
    // A scan's cost grows with the list, so at most the first 2000 sought cards are scanned; with
    // 500 iterations it is all 500.
    const QStringList scanSought = sought.mid(0, std::min<qsizetype>(sought.size(), 2000));
    const std::vector<double> scanned = timeEach(scanSought, [&](const QString &card) {
        // Encoding the sought card is part of the timed scan.
        const QByteArray bytes = CodePage::encode(card);
        sink = sink + int(std::find(stored.begin(), stored.end(), bytes) - stored.begin());
    });

    const double locateUs = Measure::median(locate);
    const double hashUs = Measure::median(hashed);
    const double scanUs = Measure::median(scanned);
    Measure::note("lookup %d users (list filled in %.0f ms): Locate median %.3f p99 %.3f us, "
                  "unknown %.3f us, first %.0f us; QHash %.3f us; scan %.3f us",
                  int(users.size()), fillMs, locateUs, Measure::percentile(locate, 99),
                  Measure::median(locateUnknown), firstUs, hashUs, scanUs);
    const QString size = QStringLiteral("%1 users").arg(users.size());
    const QString baseline =
        QStringLiteral("%1 (QHash); linear scan %2").arg(Measure::us(hashUs), Measure::us(scanUs));
    // The ratio is against the QHash median; the scan appears only in the baseline text.
    Measure::Row row{QStringLiteral("Card lookup, Locate(\"KartNo\"), median"),
                     size,
                     QStringLiteral("-"),
                     Measure::us(locateUs),
                     baseline,
                     Measure::ratio(locateUs, hashUs)};
    // The target applies from 100,000 users up; a list of 99,999 is reported without one.
    if (users.size() >= 100'000) {
        row.target = QStringLiteral("< 50 µs");
        row.met = Measure::met(locateUs < 50);
    }
    Measure::print(row);
    Measure::print({QStringLiteral("Card lookup, p99 / unknown card median"), size,
                    QStringLiteral("-"),
                    Measure::us(Measure::percentile(locate, 99)) + QStringLiteral(" / ") +
                        Measure::us(Measure::median(locateUnknown)),
                    baseline});
    Measure::print({QStringLiteral("First Locate (builds the lookup index)"), size,
                    QStringLiteral("-"), Measure::us(firstUs), baseline});
}

} // namespace

// The code page is set before any list is filled or text encoded, so all the files are measured
// under the same one. Each users path gets a list and table rows of its own, and an exception from
// one ends the whole run.
int lookup(const Options &options)
{
    CodePage::setName(QString::fromLatin1(CodePage::DefaultName));
    const int iterations = options.number(QStringLiteral("iterations"), 20000);
    for (const QString &path : options.values(QStringLiteral("users")))
        lookupIn(path, iterations);
    return 0;
}

} // namespace Bench
