// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EntryRecord.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Journal;
class QTimer;
class TADOConnection;

// The delivery thread's work: sends the journal's records to the personnel database, oldest
// first, each removed from the journal only after the database committed it. Lives in its own
// thread with its own journal connection and database connection; JournalFeed runs it.
class JournalDelivery : public QObject
{
    Q_OBJECT
public:
    JournalDelivery(const QString &journalPath, const QString &connectionString);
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

    Step deliverOne(const JournalEntry &entry, QString &failure);
    bool isStored(const JournalEntry &entry);
    bool isStoredAnywhere(const EntryRecord &record);
    bool hasRowIn(const EntryRecord &record, std::optional<qint64> aboveId,
                  std::optional<qint64> upToId);
    qint64 highestId();
    void markAttempted(const JournalEntry &entry);
    bool connectOrFail();
    enum class Cause { Database, Journal };
    void fail(const QString &message, Cause cause = Cause::Database);
    void succeedAfterFailure();
    void retryLater();

    QString m_journalPath;
    QString m_connectionString;
    std::unique_ptr<Journal> m_journal;
    TADOConnection *m_database = nullptr;
    QTimer *m_retry = nullptr;
    int m_retryMs = 0;
    bool m_failing = false;
    // At the start and after a failure, the oldest records are checked against the database
    // before they are sent: the last marks of the delivery (attempted, removed) may not have
    // reached the disk before a power loss.
    bool m_checking = true;
    // The journal's delivery floor (Journal::deliveryFloor), and whether this checking round
    // has kept a new one yet: it is raised once a round, before the round's first insert.
    std::optional<qint64> m_floor;
    bool m_floorKept = false;
    bool m_holdWhenConnected = false;
    bool m_paused = false;
};
