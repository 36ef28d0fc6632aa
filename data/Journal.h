// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EntryRecord.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <limits>
#include <optional>
#include <stdexcept>

class JournalError : public std::runtime_error
{
public:
    explicit JournalError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The station's local journal: an SQLite file (WAL, synchronous=FULL) that keeps every card
// event the station has taken from the device, and each record until the personnel database has
// committed it. A card event is kept in one transaction with the position it consumes in its
// device queue, so after a crash at any instant a read is neither lost nor taken twice.
//
// One instance is one connection, for the thread that made it; the window's thread and the
// delivery thread each have their own on the same file.
class Journal
{
public:
    // How a commit reaches the disk (SQLite's synchronous setting). Full: on the disk when the
    // commit returns. Normal: safe when the process dies, may be lost with the machine's power;
    // for the delivery's own marks, which the delivery can tell again from the database.
    enum class Sync { Full, Normal };

    // Opens the file, creating it and its tables when missing. Throws JournalError.
    explicit Journal(const QString &path, Sync sync = Sync::Full);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The journal in the per-user data location.
    static QString defaultPath();
    QString path() const { return m_path; }

    // Keeps event eventId of device queue queueId as delivered and, when given, its record, in
    // one transaction; returns the record's id (0 without one, or when the same card's read at
    // the same instant was recorded already). eventId 0 keeps the record
    // only. Throws JournalError, and then nothing of it is kept.
    qint64 keepEvent(quint64 queueId, quint64 eventId, const std::optional<EntryRecord> &record);
    struct KeptRead
    {
        quint64 eventId = 0;
        std::optional<EntryRecord> record;
    };
    // The same for many reads of one queue in one transaction, so one flush to the disk: the
    // position of the last event and the records, whose ids come back in the reads' order.
    QList<qint64> keepEvents(quint64 queueId, const QList<KeptRead> &reads);
    // Reads from the device's punch log. The position up to which log logId was transferred
    // (0: never).
    quint64 transferredUpTo(quint64 logId);
    struct Transferred
    {
        QList<JournalEntry> entries; // kept, each to be checked against the database first
        int alreadyRecorded = 0;     // the same card at the same instant was recorded before
    };
    // Keeps the records read from log logId up to position, skipping reads recorded already
    // (live or by an earlier transfer), and the position, in one transaction. Throws
    // JournalError, and then nothing of it is kept.
    Transferred keepTransferred(quint64 logId, quint64 position, const QList<EntryRecord> &records);
    // Forgets reads the station recorded long ago by its own clock; a read that old no longer
    // comes twice. The read's own date plays no part: the device's clock may be far off.
    void forgetOldReads();
    // The size of the write-ahead file now (0 when there is none).
    qint64 walSize() const;
    // The bound SQLite and this journal keep the write-ahead file under, give or take the
    // transaction being written.
    static qint64 walLimit();

    // The last event of queueId kept (0 when none).
    quint64 lastDelivered(quint64 queueId);

    // Records not yet in the database and not refused, oldest first.
    QList<JournalEntry> pending(int limit);
    int pendingCount();
    // Every record not in the database, refused ones included, oldest first.
    QList<JournalEntry> unsent();
    QList<JournalEntry> refused();

    // Before an insert is sent: from now on its outcome is unknown until it is settled. aboveId:
    // the highest PSGIRISID read before the insert (EmptyTable for none); a record keeps the mark
    // of its first attempt.
    void markAttempted(qint64 id, std::optional<qint64> aboveId = {});
    // The same for the records of one batch, in one transaction.
    void markAttempted(const QList<qint64> &ids, qint64 aboveId);
    // The aboveId of a PSGIRIS without rows.
    static constexpr qint64 EmptyTable = std::numeric_limits<qint64>::min();

    // The delivery's floor: every insert of this journal whose attempt mark is not on the disk
    // (a power loss takes back the last marks of the delivery's connection) got a PSGIRISID
    // above it. NothingSent for a journal that never sent a record; none when unknown (a journal
    // kept before the floor was).
    std::optional<qint64> deliveryFloor();
    static constexpr qint64 NothingSent = std::numeric_limits<qint64>::max();
    // Keeps a new floor, on the disk when this returns (with every mark written before it).
    void keepDeliveryFloor(qint64 aboveId);
    // The database has committed it.
    void remove(qint64 id);
    // The database has committed them all, in one transaction.
    void remove(const QList<qint64> &ids);
    // The database refused it while the connection was fine.
    void markRefused(qint64 id, const QString &reason);
    // Puts every refused record back in line; returns how many.
    int resendRefused();

private:
    void exec(const QString &sql);
    void migrateRecordedReads();
    void keepWalSmall();
    void keepPosition(quint64 queueId, quint64 eventId);
    qint64 insertRecord(const QString &source, quint64 eventId, const EntryRecord &record,
                        bool checkFirst);
    bool rememberRead(const EntryRecord &record);
    QSqlQuery &prepared(const QString &sql);
    void run(QSqlQuery &query, const char *what);
    QList<JournalEntry> entries(const QString &condition, int limit);
    // Runs work in one write transaction (rolled back when it throws).
    template <typename Work> void inTransaction(Work work);
    [[noreturn]] void fail(const QString &what, const QSqlError &error) const;

    void createOrUpgrade();
    bool hasTable(const QString &name);

    QString m_path;
    Sync m_sync;
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
};
