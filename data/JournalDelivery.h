// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EntryRecord.h"
#include "TADOConnection.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Journal;
class QTimer;

// The delivery thread's work: sends the journal's records to the personnel database, oldest
// first, many in one transaction (a batch: all in or none), each removed from the journal only
// after the database committed it. Lives in its own thread with its own journal connection and
// database connection; JournalFeed runs it.
class JournalDelivery : public QObject
{
    Q_OBJECT
public:
    // machineNo: written into MAKINENO of every record; none leaves the column to the database.
    JournalDelivery(const QString &journalPath, const QString &connectionString,
                    std::optional<int> machineNo = {});
    // The most records one transaction carries.
    static constexpr int BatchSize = 250;
    ~JournalDelivery() override;

    // Set from any thread: the current step ends and nothing new begins.
    std::atomic<bool> stopping{false};

    // Slots, run in the delivery thread.
    // holdWhenConnected: whenever the database answers, wait for go() before sending.
    void begin(bool holdWhenConnected);
    // A record was kept.
    void wake();
    void deliver();
    // Deliveries go on; holdAgain: hold again at the next connect.
    void go(bool holdAgain);
    void finish();

signals:
    // The database has the record: it inserted it now, or (alreadyStored) found it there after
    // an insert whose outcome was not known.
    void delivered(const JournalEntry &entry, bool alreadyStored);
    // The database refused the record while the connection was fine; it stays in the journal.
    void refused(const JournalEntry &entry, const QString &message);
    // A delivery failed (server unreachable, link lost); tried again later.
    void failed(const QString &message);
    // The same for the journal's own trouble (disk full, file gone): the database is not at
    // fault.
    void journalFailed(const QString &message);
    // Deliveries work again after failures of either kind.
    void restored();
    // The database answers while a hold is asked for: deliveries wait for go(), so that a
    // reader of the table and of the journal sees no record land between the two reads.
    void holding();

private:
    enum class Step { Done, Failed };

    Step deliverBatch(const QList<JournalEntry> &entries, QString &failure);
    QList<JournalEntry> takeStored(const QList<JournalEntry> &entries);
    QSet<qint64> storedAmong(const QList<JournalEntry> &entries);
    std::optional<qint64> checkedAbove(const JournalEntry &entry) const;
    bool isStoredAnywhere(const EntryRecord &record);
    bool hasRowIn(const EntryRecord &record, std::optional<qint64> aboveId,
                  std::optional<qint64> upToId);
    void markAttempted(const QList<JournalEntry> &entries);
    qint64 keyMark();
    qint64 highestId();
    void learnKeySequence();
    Step insert(const QList<JournalEntry> &entries, TADOConnection::Transaction &transaction,
                QString &failure);
    void settle(const QList<JournalEntry> &entries, bool alreadyStored);
    bool connectOrFail();
    enum class Cause { Database, Journal };
    void fail(const QString &message, Cause cause = Cause::Database);
    void succeedAfterFailure();
    void retryLater();

    QString m_journalPath;
    QString m_connectionString;
    std::optional<int> m_machineNo;
    std::unique_ptr<Journal> m_journal;
    TADOConnection *m_database = nullptr;
    QTimer *m_retry = nullptr;
    int m_retryMs = 0;
    bool m_failing = false;
    // The connection was lost: the next failure before a success counts (and is logged).
    bool m_reconnecting = false;
    // At the start the oldest records are checked against the database before they are sent:
    // the last marks of the delivery (attempted, removed) may not have reached the disk before a
    // power loss. After a failure within this process the journal holds every mark it wrote, so
    // only the records marked attempted are checked.
    bool m_checking = true;
    // The journal's delivery floor (Journal::deliveryFloor), and whether this round (since the
    // start or a failure) has kept a new one yet: it is raised before the round's first insert,
    // and again once the key has passed it by FloorStepIds, so that a check at the next start
    // reads no more of the key than that and the rows of one round.
    std::optional<qint64> m_floor;
    bool m_floorKept = false;
    bool m_holdWhenConnected = false;
    bool m_paused = false;
    // After a batch was refused, this many records go one a transaction, to set aside only the
    // refused ones.
    int m_oneByOne = 0;
    // PostgreSQL: the sequence numbering PSGIRISID when a session takes values from it ahead
    // (CACHE above 1), learnt at each connect; empty otherwise.
    bool m_keyKnown = false;
    QString m_cachedSequence;
};
