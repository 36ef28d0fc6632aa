// SPDX-License-Identifier: GPL-3.0-or-later
#include "JournalDelivery.h"

#include "DatabaseError.h"
#include "DriverSetup.h"
#include "Journal.h"
#include "Queries.h"
#include "RowReaders.h"
#include "TADOConnection.h"

#include <QSqlError>
#include <QTimer>

namespace {

constexpr int BatchSize = 64;
constexpr int FirstRetryMs = 1000;
constexpr int LastRetryMs = 10000;
// A record that may be anywhere in PSGIRIS is looked for this many ids at a time: each statement
// stays short however large the table, and none is cut by the statement limit.
constexpr qint64 CheckRangeIds = 262144;

// SQL Server's datetime keeps time in steps of 1/300 s, rounding half a step up (.995 is
// stored as .997): two times are the same record's when they fall on the same step.
qint64 datetimeStep(qint64 wallMs)
{
    const qint64 scaled = wallMs * 3 + 5;
    return scaled / 10 - (scaled % 10 < 0 ? 1 : 0);
}

} // namespace

JournalDelivery::JournalDelivery(const QString &journalPath, const QString &connectionString)
    : m_journalPath(journalPath), m_connectionString(connectionString)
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
    // During an outage the pause stands: a card read does not make another attempt.
    if (m_failing && m_retry && m_retry->isActive())
        return;
    deliver();
}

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
        bool freshTried = false;
        for (;;) {
            if (!connectOrFail())
                return;
            if (m_holdWhenConnected && !m_retry->isActive()) {
                m_paused = true;
                emit holding();
                return;
            }
            const QList<JournalEntry> entries = m_journal->pending(BatchSize);
            if (entries.isEmpty()) {
                succeedAfterFailure();
                return;
            }
            for (const JournalEntry &entry : entries) {
                if (stopping)
                    return;
                QString failure;
                if (deliverOne(entry, failure) == Step::Done) {
                    freshTried = false;
                    continue;
                }
                m_database->Close();
                if (freshTried) {
                    fail(failure);
                    return;
                }
                freshTried = true;
                break;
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

JournalDelivery::Step JournalDelivery::deliverOne(const JournalEntry &entry, QString &failure)
{
    try {
        if ((m_checking || entry.attempted) && isStored(entry)) {
            m_journal->remove(entry.id);
            succeedAfterFailure();
            emit delivered(entry, true);
            return Step::Done;
        }
        // Records are sent one at a time, oldest first: past the first one the database does
        // not have, none of the later ones can be there.
        m_checking = false;
        markAttempted(entry);
    } catch (const DatabaseError &error) {
        failure = QString::fromUtf8(error.what());
        return Step::Failed;
    }

    const QVariantList values{
        entry.record.aciklama, m_database->dateTimeParameter(entry.record.tarihMs),
        m_database->dateTimeParameter(entry.record.saatMs), entry.record.pdksNo};
    const QSqlError error = m_database->executeOnce(
        Queries::attendanceInsert({QStringLiteral("ACIKLAMA"), QStringLiteral("TARIH"),
                                   QStringLiteral("SAAT"), QStringLiteral("PDKSNO")}),
        values);
    if (!error.isValid()) {
        m_journal->remove(entry.id);
        succeedAfterFailure();
        emit delivered(entry, false);
        return Step::Done;
    }
    failure = m_database->message(error);
    // Qt's SQLite driver calls every failed step a connection error, though a file has no
    // connection to lose: its codes alone tell a refusal.
    const bool connectionError = error.type() == QSqlError::ConnectionError &&
                                 m_database->dialect() != Queries::Dialect::SQLite;
    if (!connectionError && m_database->alive() &&
        Queries::isRecordRefusal(m_database->dialect(), error.nativeErrorCode())) {
        m_journal->markRefused(entry.id, failure);
        emit refused(entry, failure);
        return Step::Done;
    }
    // The link or the server failed: the insert may have been committed or not, which the next
    // attempt finds out first.
    return Step::Failed;
}

// The highest PSGIRISID is read before an insert is sent; the insert's row is numbered later, by
// the same counter, so its id is above it whatever other stations insert meanwhile (see
// docs/reliability.md).
void JournalDelivery::markAttempted(const JournalEntry &entry)
{
    if (entry.aboveId && m_floorKept)
        return;
    const qint64 highest = highestId();
    if (!m_floorKept) {
        m_journal->keepDeliveryFloor(highest);
        m_floor = highest;
        m_floorKept = true;
    }
    if (!entry.aboveId)
        m_journal->markAttempted(entry.id, highest);
}

qint64 JournalDelivery::highestId()
{
    const TADOConnection::Request request(*m_database);
    QSqlQuery query = m_database->selectWith(Queries::attendanceHighestId(), {});
    if (!query.next())
        throw DatabaseError(m_database->message(query.lastError()));
    return query.value(0).isNull() ? Journal::EmptyTable : query.value(0).toLongLong();
}

bool JournalDelivery::isStored(const JournalEntry &entry)
{
    // A record never attempted as far as the journal knows may still have been sent when a
    // power loss took its mark back, but then after the floor was kept. A record attempted
    // without a mark (taken from the device's punch log, or kept by an older journal) may be
    // anywhere in the table.
    std::optional<qint64> above = entry.aboveId;
    if (!above && !entry.attempted)
        above = m_floor;
    if (!above)
        return isStoredAnywhere(entry.record);
    if (above == Journal::NothingSent)
        return false;
    if (above == Journal::EmptyTable)
        above.reset();
    return hasRowIn(entry.record, above, {});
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
    m_checking = true;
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
    if (!m_failing)
        return;
    m_failing = false;
    emit restored();
}

void JournalDelivery::retryLater()
{
    m_retryMs = m_retryMs == 0 ? FirstRetryMs : std::min(m_retryMs * 2, LastRetryMs);
    m_retry->start(m_retryMs);
}
