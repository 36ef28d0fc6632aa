#include "JournalDelivery.h"

#include "DatabaseError.h"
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

void JournalDelivery::begin(bool listsWanted)
{
    m_listsWanted = listsWanted;
    m_database = new TADOConnection(this, QStringLiteral("DBDelivery"));
    m_database->setConnectionString(m_connectionString);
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

void JournalDelivery::resume(bool listsStillWanted)
{
    m_listsWanted = listsStillWanted;
    m_paused = false;
    // While the lists stay closed, the window is asked again after the longest pause.
    if (m_listsWanted)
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
        if (!m_journal)
            m_journal = std::make_unique<Journal>(m_journalPath, Journal::Sync::Normal);
        // A connection left idle may have died with a server restart: one fresh connection is
        // tried before a failure counts.
        bool freshTried = false;
        for (;;) {
            if (!connectOrFail())
                return;
            if (m_listsWanted && !m_retry->isActive()) {
                m_paused = true;
                emit reachable();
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
    } catch (const std::exception &error) {
        // The journal itself failed (disk full, file gone): nothing was lost, try again.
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
        if ((m_checking || entry.attempted) && isStored(entry.record)) {
            m_journal->remove(entry.id);
            succeedAfterFailure();
            emit delivered(entry, true);
            return Step::Done;
        }
    } catch (const DatabaseError &error) {
        failure = QString::fromUtf8(error.what());
        return Step::Failed;
    }
    // Records are sent one at a time, oldest first: past the first one the database does not
    // have, none of the later ones can be there.
    m_checking = false;
    if (!entry.attempted)
        m_journal->markAttempted(entry.id);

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
    if (error.type() != QSqlError::ConnectionError && m_database->alive() &&
        Queries::isRecordRefusal(m_database->dialect(), error.nativeErrorCode())) {
        m_journal->markRefused(entry.id, failure);
        emit refused(entry, failure);
        return Step::Done;
    }
    // The link or the server failed: the insert may have been committed or not, which the next
    // attempt finds out first.
    return Step::Failed;
}

bool JournalDelivery::isStored(const EntryRecord &record)
{
    const TADOConnection::Request request(*m_database);
    QSqlQuery query =
        m_database->selectWith(Queries::attendanceTimesOfCard(), {QVariant(record.pdksNo)});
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

void JournalDelivery::fail(const QString &message)
{
    m_failing = true;
    m_checking = true;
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
