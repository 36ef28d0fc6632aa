// SPDX-License-Identifier: GPL-3.0-or-later
#include "JournalDelivery.h"

#include "DatabaseError.h"
#include "DriverSetup.h"
#include "Journal.h"
#include "Queries.h"
#include "RowReaders.h"
#include "TADOConnection.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QTimer>

namespace {

constexpr int FirstRetryMs = 1000;
constexpr int LastRetryMs = 10000;
// A server restart cuts every door's connection at once: each station connects afresh after a
// random pause of up to this long, so that hundreds of doors do not log in at the same instant.
constexpr int ReconnectSpreadMs = 3000;
// A record that may be anywhere in PSGIRIS is looked for this many ids at a time: each statement
// stays short however large the table, and none is cut by the statement limit.
constexpr qint64 CheckRangeIds = 262144;
// The floor is kept afresh once the key has moved this far above it (one synced journal commit).
constexpr qint64 FloorStepIds = CheckRangeIds;

// SQL Server's datetime keeps time in steps of 1/300 s, rounding half a step up (.995 is
// stored as .997): two times are the same record's when they fall on the same step.
qint64 datetimeStep(qint64 wallMs)
{
    const qint64 scaled = wallMs * 3 + 5;
    return scaled / 10 - (scaled % 10 < 0 ? 1 : 0);
}

} // namespace

JournalDelivery::JournalDelivery(const QString &journalPath, const QString &connectionString,
                                 std::optional<int> machineNo)
    : m_journalPath(journalPath), m_connectionString(connectionString), m_machineNo(machineNo)
{}

JournalDelivery::~JournalDelivery() = default;

void JournalDelivery::begin(bool holdWhenConnected)
{
    m_holdWhenConnected = holdWhenConnected;
    m_database = new TADOConnection(this, QStringLiteral("DBDelivery"));
    m_database->setConnectionString(m_connectionString);
    // Every statement of the delivery is short. The server ends one that is not before the
    // station would cut the connection for silence, so that nothing of it goes on there.
    m_database->setStatementLimitMs((DriverSetup::RequestStallSeconds - 1) * 1000);
    m_database->setConnectTimeoutSeconds(DriverSetup::DeliveryConnectTimeoutSeconds);
    // Set per transaction: the server session may be a pooler's, shared with other clients.
    m_database->setSettingsPerTransaction(true);
    connect(m_database, &TADOConnection::connectedChanged, this, [this](bool connected) {
        if (connected)
            m_keyKnown = false;
    });
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &JournalDelivery::deliver);
    deliver();
}

void JournalDelivery::finish()
{
    m_retry->stop();
    delete m_database;
    m_database = nullptr;
    m_journal.reset();
}

void JournalDelivery::go(bool holdAgain)
{
    m_holdWhenConnected = holdAgain;
    m_paused = false;
    // While the lists stay closed, the window is asked again after the longest pause.
    if (m_holdWhenConnected)
        m_retry->start(LastRetryMs);
    deliver();
}

void JournalDelivery::wake()
{
    // During an outage, or before the fresh connection after a lost one, the pause stands: a card
    // read does not make another attempt.
    if ((m_failing || m_reconnecting) && m_retry && m_retry->isActive())
        return;
    deliver();
}

// Whatever waits goes at once, up to a batch: a single read is sent the moment it is kept, a
// backlog many to a round trip.
void JournalDelivery::deliver()
{
    if (stopping || m_paused || !m_database)
        return;
    try {
        if (!m_journal) {
            m_journal = std::make_unique<Journal>(m_journalPath, Journal::Sync::Normal);
            m_floor = m_journal->deliveryFloor();
        }
        // A connection left idle may have died with a server restart: one fresh connection is
        // tried before a failure counts.
        for (;;) {
            if (stopping || !connectOrFail())
                return;
            if (m_holdWhenConnected && !m_retry->isActive()) {
                m_paused = true;
                emit holding();
                return;
            }
            const QList<JournalEntry> entries = m_journal->pending(m_oneByOne > 0 ? 1 : BatchSize);
            if (entries.isEmpty()) {
                succeedAfterFailure();
                return;
            }
            QString failure;
            if (deliverBatch(entries, failure) == Step::Done) {
                m_reconnecting = false;
                continue;
            }
            // A server (or a pooler's queue) that kept silent until the bound is not asked again
            // at once: the attempt has failed.
            const bool silent = m_database->stalled();
            m_database->Close();
            if (m_reconnecting || silent) {
                fail(failure);
                return;
            }
            m_reconnecting = true;
            // A file has no login to spread.
            if (m_database->dialect() != Queries::Dialect::SQLite) {
                m_retry->start(int(QRandomGenerator::global()->bounded(ReconnectSpreadMs)));
                return;
            }
        }
    } catch (const JournalError &error) {
        // The journal itself failed (disk full, file gone): nothing was lost, try again.
        fail(QString::fromUtf8(error.what()), Cause::Journal);
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    }
}

bool JournalDelivery::connectOrFail()
{
    try {
        m_database->Open();
        return true;
    } catch (const DatabaseError &error) {
        fail(QString::fromUtf8(error.what()));
        return false;
    }
}

// One transaction: the check of what may be there already, the mark, the insert of the rest.
JournalDelivery::Step JournalDelivery::deliverBatch(const QList<JournalEntry> &entries,
                                                    QString &failure)
{
    if (m_oneByOne > 0)
        --m_oneByOne;
    try {
        TADOConnection::Transaction transaction(*m_database);
        if (!m_keyKnown)
            learnKeySequence();
        const QList<JournalEntry> toSend = takeStored(entries);
        if (toSend.isEmpty()) {
            succeedAfterFailure();
            return Step::Done;
        }
        markAttempted(toSend);
        return insert(toSend, transaction, failure);
    } catch (const DatabaseError &error) {
        failure = QString::fromUtf8(error.what());
        return Step::Failed;
    }
}

JournalDelivery::Step JournalDelivery::insert(const QList<JournalEntry> &entries,
                                              TADOConnection::Transaction &transaction,
                                              QString &failure)
{
    QStringList columns{QStringLiteral("ACIKLAMA"), QStringLiteral("TARIH"), QStringLiteral("SAAT"),
                        QStringLiteral("PDKSNO")};
    if (m_machineNo)
        columns << QStringLiteral("MAKINENO");
    QVariantList values;
    values.reserve(entries.size() * columns.size());
    for (const JournalEntry &entry : entries) {
        values << entry.record.aciklama << m_database->dateTimeParameter(entry.record.tarihMs)
               << m_database->dateTimeParameter(entry.record.saatMs) << entry.record.pdksNo;
        if (m_machineNo)
            values << *m_machineNo;
    }
    QSqlError error = m_database->executeOnce(
        Queries::attendanceInsertRows(columns, int(entries.size())), values);
    if (!error.isValid()) {
        error = transaction.commit();
        if (!error.isValid()) {
            settle(entries, false);
            succeedAfterFailure();
            return Step::Done;
        }
        // The commit's answer was lost: the batch is in or not, which the next attempt finds out.
        failure = m_database->message(error);
        return Step::Failed;
    }
    failure = m_database->message(error);
    transaction.rollback();
    // Qt's SQLite driver calls every failed step a connection error, though a file has no
    // connection to lose: its codes alone tell a refusal.
    const bool connectionError = error.type() == QSqlError::ConnectionError &&
                                 m_database->dialect() != Queries::Dialect::SQLite;
    if (connectionError || !m_database->alive() ||
        !Queries::isRecordRefusal(m_database->dialect(), error.nativeErrorCode())) {
        // The link or the server failed: the batch may have been committed or not, which the
        // next attempt finds out first.
        return Step::Failed;
    }
    if (entries.size() > 1) {
        // Which of them was refused: one a transaction, the others go in.
        m_oneByOne = int(entries.size());
        return Step::Done;
    }
    m_journal->markRefused(entries.constFirst().id, failure);
    emit refused(entries.constFirst(), failure);
    return Step::Done;
}

void JournalDelivery::settle(const QList<JournalEntry> &entries, bool alreadyStored)
{
    QList<qint64> ids;
    ids.reserve(entries.size());
    for (const JournalEntry &entry : entries)
        ids << entry.id;
    m_journal->remove(ids);
    for (const JournalEntry &entry : entries)
        emit delivered(entry, alreadyStored);
}

// The records the database has already are taken out of the journal; the rest come back, in
// their order. Checked: every record at the start (until one is found missing), and one whose
// insert was sent without a known outcome.
QList<JournalEntry> JournalDelivery::takeStored(const QList<JournalEntry> &entries)
{
    QList<JournalEntry> toCheck;
    for (const JournalEntry &entry : entries) {
        if (m_checking || entry.attempted)
            toCheck << entry;
    }
    const QSet<qint64> stored = storedAmong(toCheck);
    // Batches go oldest first, each all in or none: past the first record the database does
    // not have, none of the later ones can be there.
    if (stored.size() < toCheck.size())
        m_checking = false;
    QList<JournalEntry> found;
    QList<JournalEntry> rest;
    for (const JournalEntry &entry : entries)
        (stored.contains(entry.id) ? found : rest) << entry;
    if (!found.isEmpty())
        settle(found, true);
    return rest;
}

// Where a record's row can be if its insert was sent: above this id. None: anywhere.
std::optional<qint64> JournalDelivery::checkedAbove(const JournalEntry &entry) const
{
    // A record never attempted as far as the journal knows may still have been sent when a
    // power loss took its mark back, but then after the floor was kept. A record attempted
    // without a mark (taken from the device's punch log, or kept by an older journal) may be
    // anywhere in the table.
    if (entry.aboveId)
        return entry.aboveId;
    if (!entry.attempted)
        return m_floor;
    return std::nullopt;
}

// One query for the records with a mark: their cards' rows above the lowest mark, each row
// matched to the record of its card and time whose mark it is above.
QSet<qint64> JournalDelivery::storedAmong(const QList<JournalEntry> &entries)
{
    QSet<qint64> stored;
    QList<QPair<JournalEntry, qint64>> marked;
    std::optional<qint64> lowest;
    QVariantList cards;
    for (const JournalEntry &entry : entries) {
        const std::optional<qint64> above = checkedAbove(entry);
        if (!above) {
            if (isStoredAnywhere(entry.record))
                stored.insert(entry.id);
            continue;
        }
        if (*above == Journal::NothingSent)
            continue;
        marked.append({entry, *above});
        lowest = std::min(lowest.value_or(*above), *above);
        if (!cards.contains(entry.record.pdksNo))
            cards << entry.record.pdksNo;
    }
    if (marked.isEmpty())
        return stored;
    const TADOConnection::Request request(*m_database);
    QSqlQuery rows = m_database->selectWith(
        Queries::attendanceRowsOfCards(lowest == Journal::EmptyTable ? std::nullopt : lowest,
                                       int(cards.size())),
        cards);
    while (rows.next()) {
        const qint64 id = rows.value(0).toLongLong();
        const QString card = rows.value(1).toString();
        const std::optional<qint64> tarih = dateTimeValue(rows.value(2));
        const std::optional<qint64> saat = dateTimeValue(rows.value(3));
        for (const auto &[entry, above] : std::as_const(marked)) {
            if (entry.record.pdksNo == card && (above == Journal::EmptyTable || id > above) &&
                tarih == entry.record.tarihMs && saat &&
                datetimeStep(*saat) == datetimeStep(entry.record.saatMs))
                stored.insert(entry.id);
        }
    }
    if (rows.lastError().isValid())
        throw DatabaseError(m_database->message(rows.lastError()));
    return stored;
}

// A batch's mark is read once, before its insert is sent, inside the batch's transaction; the
// insert's rows are numbered later, by the same counter, so their ids are above it whatever
// other stations insert meanwhile (see docs/reliability.md).
void JournalDelivery::markAttempted(const QList<JournalEntry> &entries)
{
    const qint64 mark = keyMark();
    QList<qint64> ids;
    for (const JournalEntry &entry : entries)
        ids << entry.id;
    m_journal->markAttempted(ids, mark);
    // With a cached sequence the next batch's session may hand out ids below this mark: every
    // batch's mark goes to the disk as the floor before its insert.
    const bool floorFarBelow =
        mark != Journal::EmptyTable && (!m_floor || *m_floor < mark - FloorStepIds);
    if (!m_floorKept || floorFarBelow || !m_cachedSequence.isEmpty()) {
        m_journal->keepDeliveryFloor(mark);
        m_floor = mark;
        m_floorKept = true;
    }
}

// A sequence with a cache hands each session values from a block of its own, which may lie below
// other sessions' rows: the highest id proves nothing then. The session's own next value does:
// this transaction's inserts take the values after it, from the same session.
qint64 JournalDelivery::keyMark()
{
    if (m_cachedSequence.isEmpty())
        return highestId();
    const TADOConnection::Request request(*m_database);
    try {
        QSqlQuery query = m_database->selectWith(Queries::nextValueOf(), {m_cachedSequence});
        if (query.next())
            return query.value(0).toLongLong();
        throw DatabaseError(m_database->message(query.lastError()));
    } catch (const DatabaseError &error) {
        throw DatabaseError(
            QStringLiteral("PSGIRISID sayacı %1 değerleri önbellekte tutuyor ve istasyon "
                           "sıradaki değerini okuyamıyor; istasyonun kullanıcısına sayaç için "
                           "USAGE yetkisi verin ya da önbelleği kapatın: ALTER SEQUENCE %1 CACHE "
                           "1. (%2)")
                .arg(m_cachedSequence, QString::fromUtf8(error.what())));
    }
}

qint64 JournalDelivery::highestId()
{
    const TADOConnection::Request request(*m_database);
    QSqlQuery query = m_database->selectWith(Queries::attendanceHighestId(), {});
    if (!query.next())
        throw DatabaseError(m_database->message(query.lastError()));
    return query.value(0).isNull() ? Journal::EmptyTable : query.value(0).toLongLong();
}

// At each connect: whether PSGIRISID's sequence is cached (PostgreSQL only; SQL Server's
// identity cache is the server's, shared in order by all sessions; SQLite numbers rows itself).
void JournalDelivery::learnKeySequence()
{
    m_cachedSequence.clear();
    if (m_database->dialect() == Queries::Dialect::PostgreSQL) {
        const TADOConnection::Request request(*m_database);
        QSqlQuery query = m_database->selectWith(Queries::attendanceKeySequence(), {});
        if (query.next() && query.value(1).toLongLong() > 1)
            m_cachedSequence = query.value(0).toString();
        if (query.lastError().isValid())
            throw DatabaseError(m_database->message(query.lastError()));
    }
    m_keyKnown = true;
}

// Newest rows first, one range of the key at a time.
bool JournalDelivery::isStoredAnywhere(const EntryRecord &record)
{
    std::optional<qint64> lowest;
    std::optional<qint64> highest;
    {
        const TADOConnection::Request request(*m_database);
        QSqlQuery range = m_database->selectWith(Queries::attendanceIdRange(), {});
        if (!range.next())
            throw DatabaseError(m_database->message(range.lastError()));
        if (!range.value(0).isNull() && !range.value(1).isNull()) {
            lowest = range.value(0).toLongLong();
            highest = range.value(1).toLongLong();
        }
    }
    // Rows that came after the range was read, or all of them when there were none.
    if (hasRowIn(record, highest, {}))
        return true;
    for (qint64 upTo = highest.value_or(0); lowest && upTo >= *lowest; upTo -= CheckRangeIds) {
        if (stopping)
            throw DatabaseError(QStringLiteral("The delivery is stopping."));
        if (hasRowIn(record, std::max(upTo - CheckRangeIds, *lowest - 1), upTo))
            return true;
    }
    return false;
}

bool JournalDelivery::hasRowIn(const EntryRecord &record, std::optional<qint64> aboveId,
                               std::optional<qint64> upToId)
{
    const TADOConnection::Request request(*m_database);
    QSqlQuery query = m_database->selectWith(Queries::attendanceTimesOfCard(aboveId, upToId),
                                             {QVariant(record.pdksNo)});
    while (query.next()) {
        const std::optional<qint64> tarih = dateTimeValue(query.value(0));
        const std::optional<qint64> saat = dateTimeValue(query.value(1));
        if (tarih == record.tarihMs && saat && datetimeStep(*saat) == datetimeStep(record.saatMs))
            return true;
    }
    if (query.lastError().isValid())
        throw DatabaseError(m_database->message(query.lastError()));
    return false;
}

void JournalDelivery::fail(const QString &message, Cause cause)
{
    m_failing = true;
    m_reconnecting = false;
    m_floorKept = false;
    if (cause == Cause::Journal)
        emit journalFailed(message);
    else
        emit failed(message);
    retryLater();
}

void JournalDelivery::succeedAfterFailure()
{
    m_retryMs = 0;
    m_reconnecting = false;
    if (!m_failing)
        return;
    m_failing = false;
    emit restored();
}

// The pause is drawn at random up to a bound that doubles: doors that failed together (a server
// restart fails every door at once) come back one by one, not all in the same instant.
void JournalDelivery::retryLater()
{
    m_retryMs = m_retryMs == 0 ? FirstRetryMs : std::min(m_retryMs * 2, LastRetryMs);
    m_retry->start(int(QRandomGenerator::global()->bounded(FirstRetryMs / 2, m_retryMs + 1)));
}
