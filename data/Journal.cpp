// SPDX-License-Identifier: GPL-3.0-or-later
#include "Journal.h"

#include "RowReaders.h"
#include "WallTime.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Keeps card reads in a local SQLite file until the database has them. A read enters through
// keepEvents(), decide() or keepTransferred(), which write the record, its duplicate key and the
// source position in one transaction, so a crash cannot separate them. Delivery then takes
// pending() records, marks them attempted before sending, and ends with remove() or markRefused().
// Statements are prepared once per SQL text and shared by the methods, so a select is finished
// after reading. The serial gives each Journal its own Qt connection name.
std::atomic<int> g_journalSerial{0};

// Written to user_version once the tables are in place. A file with records and a lower number
// than 3 still lacks the above_id column.
constexpr int SchemaVersion = 3;
// A read is remembered this long after the station recorded it (by the station's own clock), so
// that the same read coming both live and from the device's punch log is recorded once. The
// read's own date is the device's clock, which may be months off or back at its factory date.
constexpr int RecordedReadDays = 90;
// The write-ahead file is checkpointed and cut back to this when it grows past it: on a small or
// full disk the journal must leave room for the reads still to come.
constexpr qint64 WalLimitBytes = 256 * 1024;
// Pages after which SQLite folds the write-ahead file back on its own (4 KiB each).
constexpr int AutoCheckpointPages = 32;
// A write waits this long for the other thread's short transaction before it fails.
constexpr int BusyTimeoutMs = 10000;
// SQLite's own busy handler sleeps whole milliseconds, growing; the other thread's transactions
// last a fraction of one, and a card read waits behind them.
constexpr int BusyStepUs = 100;

// A checkpoint waits this long at most for the other connection; a card read waits behind it.
constexpr int CheckpointWaitMs = 200;

// context: the bound in milliseconds (an int).
int waitBriefly(void *context, int attempts)
{
    // SQLite counts attempts from 0. With a bound of 200 ms and steps of 100 us, attempt 2000
    // gives 200000 >= 200000 and returns 0, which makes the waiting statement fail as busy.
    if (attempts * BusyStepUs >= *static_cast<const int *>(context) * 1000)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(BusyStepUs));
    return 1;
}

// Run at every opening, so each statement must do nothing when its table exists. A new column
// added here reaches new files only; existing ones need an ALTER TABLE in createOrUpgrade().
// AUTOINCREMENT keeps the id of a removed record from being given out again, and the CHECK holds
// delivery_floor to one row.
const QStringList Schema{
    u"CREATE TABLE IF NOT EXISTS records ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "queue_id TEXT NOT NULL, "
    "event_id INTEGER NOT NULL, "
    "kept_at TEXT NOT NULL, "
    "aciklama TEXT NOT NULL, "
    "tarih TEXT NOT NULL, "
    "saat TEXT NOT NULL, "
    "pdksno TEXT NOT NULL, "
    "attempted INTEGER NOT NULL DEFAULT 0, "
    "refused_at TEXT, "
    "refusal TEXT, "
    "above_id INTEGER)"_s,
    u"CREATE TABLE IF NOT EXISTS delivered ("
    "queue_id TEXT PRIMARY KEY, "
    "last_event_id INTEGER NOT NULL)"_s,
    u"CREATE TABLE IF NOT EXISTS recorded_reads ("
    "pdksno TEXT NOT NULL, "
    "tarih TEXT NOT NULL, "
    "saat TEXT NOT NULL, "
    "recorded_at TEXT NOT NULL, "
    "PRIMARY KEY (pdksno, tarih, saat)) WITHOUT ROWID"_s,
    u"CREATE TABLE IF NOT EXISTS transfers ("
    "log_id TEXT PRIMARY KEY, "
    "position INTEGER NOT NULL)"_s,
    u"CREATE TABLE IF NOT EXISTS undecided_reads ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "queue_id TEXT NOT NULL, "
    "event_id INTEGER NOT NULL, "
    "pdksno TEXT NOT NULL, "
    "read_at_ms INTEGER NOT NULL, "
    "arrived_ms INTEGER NOT NULL)"_s,
    u"CREATE TABLE IF NOT EXISTS delivery_floor ("
    "one INTEGER PRIMARY KEY CHECK (one = 1), "
    "above_id INTEGER NOT NULL)"_s,
};

// The station's clock, as recorded_at holds it.
const QString StationNow = u"strftime('%Y-%m-%d %H:%M:%f', 'now')"_s;

// Queue ids are unsigned 64-bit; as text they need no sign games in SQLite's signed integers.
QString queueKey(quint64 queueId)
{
    // Base 16 without padding, so 255 becomes "ff". undecided() parses it back with the same base;
    // changing the format would orphan the positions already stored.
    return QString::number(queueId, 16);
}

} // namespace

// Runs work between BEGIN and COMMIT and passes on whatever it throws after rolling back.
// IMMEDIATE takes the write lock at the start, so waiting for the other connection happens there
// and not halfway through. SQLite has no nested BEGIN, so work must not call a method that opens
// its own transaction.
template <typename Work> void Journal::inTransaction(Work work)
{
    exec(u"BEGIN IMMEDIATE"_s);
    try {
        work();
        exec(u"COMMIT"_s);
    } catch (...) {
        // Run without a check on purpose: exec() would throw here and hide the error that caused
        // the rollback.
        QSqlQuery(m_db).exec(u"ROLLBACK"_s);
        throw;
    }
}

Journal::Journal(const QString &path, Sync sync)
    : m_path(path), m_sync(sync), m_connectionName(u"kapikarti.journal.%1"_s.arg(++g_journalSerial))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(BusyTimeoutMs));
    if (!m_db.open())
        fail(u"cannot open"_s, m_db.lastError());
    // SQLite holds one busy handler per connection, so this replaces the one set by the connect
    // option, which remains in force when there is no handle. The context is a pointer to a
    // constant that outlives the connection.
    if (sqlite3 *handle = SQLiteRowReader::handleOf(m_db))
        sqlite3_busy_handler(handle, waitBriefly, const_cast<int *>(&BusyTimeoutMs));
    exec(u"PRAGMA journal_mode=WAL"_s);
    exec(sync == Sync::Full ? u"PRAGMA synchronous=FULL"_s : u"PRAGMA synchronous=NORMAL"_s);
    exec(u"PRAGMA journal_size_limit=%1"_s.arg(WalLimitBytes));
    exec(u"PRAGMA wal_autocheckpoint=%1"_s.arg(AutoCheckpointPages));
    inTransaction([&] { createOrUpgrade(); });
}

// Brings a new or older file to the current schema. The constructor runs it in one transaction, so
// a failure leaves the file as it was.
void Journal::createOrUpgrade()
{
    // Asked before the schema statements run, because afterwards the table is there in a new file
    // too.
    const bool existed = hasTable(u"records"_s);
    QSqlQuery version(m_db);
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next())
        fail(u"read version"_s, version.lastError());
    const int oldVersion = version.value(0).toInt();
    version.finish();
    for (const QString &statement : Schema)
        exec(statement);
    // Must come before the index, which needs the recorded_at column that an older table gets only
    // here.
    migrateRecordedReads();
    exec(u"CREATE INDEX IF NOT EXISTS recorded_reads_age ON recorded_reads (recorded_at)"_s);
    if (existed && oldVersion < 3) {
        // Attempts of an older journal carry no mark: they are checked against the whole table,
        // once, and so is a record unmarked at the start (no floor).
        exec(u"ALTER TABLE records ADD COLUMN above_id INTEGER"_s);
    } else if (!existed) {
        // A new file starts with a known floor. An upgraded one has no row, so deliveryFloor()
        // returns nothing until keepDeliveryFloor() stores a value.
        exec(u"INSERT INTO delivery_floor (one, above_id) VALUES (1, %1)"_s.arg(NothingSent));
    }
    // The version is part of the same transaction: if a step above fails, the old number stays and
    // the next opening repeats the upgrade.
    exec(u"PRAGMA user_version=%1"_s.arg(SchemaVersion));
}

bool Journal::hasTable(const QString &name)
{
    QSqlQuery query(m_db);
    query.prepare(u"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"_s);
    query.bindValue(0, name);
    if (!query.exec())
        fail(u"read schema"_s, query.lastError());
    return query.next();
}

// A journal from before recorded_at: its remembered reads count as recorded now, so each is
// kept for the full time from here on.
void Journal::migrateRecordedReads()
{
    QSqlQuery columns(m_db);
    if (!columns.exec(u"SELECT 1 FROM pragma_table_info('recorded_reads') "
                      "WHERE name = 'recorded_at'"_s))
        fail(u"read columns"_s, columns.lastError());
    // A table just created from the schema has the column already and needs no update.
    if (columns.next())
        return;
    columns.finish();
    // SQLite adds a NOT NULL column only with a constant default that is not null, so the real
    // time is filled in by the update that follows.
    exec(u"ALTER TABLE recorded_reads ADD COLUMN recorded_at TEXT NOT NULL DEFAULT ''"_s);
    exec(u"UPDATE recorded_reads SET recorded_at = "_s + StationNow);
}

// The order matters: Qt wants no query or QSqlDatabase copy left when a connection is removed, so
// the cached statements go first and m_db is replaced by an empty handle before removeDatabase().
Journal::~Journal()
{
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Journal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/journal.db"_s;
}

// Always throws, so callers put no return after it. SQLite's own message is preferred; Qt's
// wording serves when that is blank.
void Journal::fail(const QString &what, const QSqlError &error) const
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    throw JournalError(u"Journal %1: %2: %3"_s.arg(m_path, what, text));
}

// For one-off statements without bound values. A failure is named by the first two words of the
// SQL, such as "BEGIN IMMEDIATE".
void Journal::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        fail(sql.section(u' ', 0, 1), query.lastError());
}

// The SQL text is the cache key, so the same text returns the same query object with the values of
// its last use still bound. Callers therefore bind every placeholder again, and finish() a select
// when done: an open one holds its read transaction and keeps the write-ahead file from being cut.
QSqlQuery &Journal::prepared(const QString &sql)
{
    auto statement = m_statements.find(sql);
    if (statement == m_statements.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql))
            fail(u"prepare"_s, query.lastError());
        statement = m_statements.insert(sql, query);
    }
    return statement.value();
}

void Journal::run(QSqlQuery &query, const char *what)
{
    if (!query.exec())
        fail(QString::fromLatin1(what), query.lastError());
}

// Returns the new record's id, or 0 when there was no record or the read was recorded already.
qint64 Journal::keepEvent(quint64 queueId, quint64 eventId,
                          const std::optional<EntryRecord> &record)
{
    return keepEvents(queueId, {KeptRead{eventId, record}}).constFirst();
}

QList<qint64> Journal::keepEvents(quint64 queueId, const QList<KeptRead> &reads)
{
    // The other overload writes ids into its list, so it gets a copy. The copy must not be const,
    // or the call below would choose this same overload and recurse without end.
    QList<KeptRead> copy = reads;
    return keepEvents(queueId, copy);
}

// Returns one id per read, in the order given, with 0 where no record was added. The ids of
// undecided reads are written back into reads, for decide() to use later.
QList<qint64> Journal::keepEvents(quint64 queueId, QList<KeptRead> &reads)
{
    QList<qint64> recordIds;
    recordIds.reserve(reads.size());
    quint64 lastEventId = 0;
    inTransaction([&] {
        for (KeptRead &read : reads) {
            qint64 recordId = 0;
            // A duplicate adds no record but still counts towards the position, so the queue moves
            // past it.
            if (read.record && rememberRead(*read.record))
                recordId = insertRecord(queueKey(queueId), read.eventId, *read.record, false);
            if (read.undecided)
                read.undecided->id = keepUndecided(*read.undecided);
            recordIds.append(recordId);
            // The reads need not be in order: events 7, 9, 8 give position 9.
            lastEventId = std::max(lastEventId, read.eventId);
        }
        // An empty list, or one whose event ids are all 0, leaves the stored position alone.
        if (lastEventId != 0)
            keepPosition(queueId, lastEventId);
    });
    // Placed after the commit because SQLite cannot checkpoint while this connection is inside a
    // write transaction.
    keepWalSmall();
    return recordIds;
}

// Called inside the transaction of keepEvents(), so the undecided read and the queue position are
// stored together. The returned id is what decide() deletes by.
qint64 Journal::keepUndecided(const UndecidedRead &read)
{
    QSqlQuery &insert = prepared(u"INSERT INTO undecided_reads (queue_id, event_id, pdksno, "
                                 "read_at_ms, arrived_ms) VALUES (?, ?, ?, ?, ?)"_s);
    insert.bindValue(0, queueKey(read.queueId));
    insert.bindValue(1, qint64(read.eventId));
    insert.bindValue(2, read.card);
    insert.bindValue(3, read.readAtMs);
    insert.bindValue(4, read.arrivedMs);
    run(insert, "keep undecided read");
    return insert.lastInsertId().toLongLong();
}

// Gives the reads in the order they were kept, with queue and event ids turned back into unsigned
// numbers.
QList<Journal::UndecidedRead> Journal::undecided()
{
    QSqlQuery &query = prepared(u"SELECT id, queue_id, event_id, pdksno, read_at_ms, arrived_ms "
                                "FROM undecided_reads ORDER BY id"_s);
    run(query, "read undecided reads");
    QList<UndecidedRead> reads;
    while (query.next())
        reads.append({.id = query.value(0).toLongLong(),
                      .queueId = query.value(1).toString().toULongLong(nullptr, 16),
                      .eventId = quint64(query.value(2).toLongLong()),
                      .card = query.value(3).toString(),
                      .readAtMs = query.value(4).toLongLong(),
                      .arrivedMs = query.value(5).toLongLong()});
    query.finish();
    return reads;
}

// Turns undecided reads into records, or drops those decided without one. Deleting the row and
// adding the record share a transaction, so an interruption leaves the read either undecided or
// fully decided.
QList<qint64> Journal::decide(const QList<Decision> &decisions)
{
    QList<qint64> recordIds;
    recordIds.reserve(decisions.size());
    inTransaction([&] {
        QSqlQuery &forget = prepared(u"DELETE FROM undecided_reads WHERE id = ?"_s);
        for (const Decision &decision : decisions) {
            forget.bindValue(0, decision.read.id);
            run(forget, "forget undecided read");
            // Forgotten already (decided before): nothing more.
            const bool wasUndecided = forget.numRowsAffected() > 0;
            qint64 recordId = 0;
            // The deletion decides who may insert. If read 4 appears twice, the first deletes one
            // row and may add a record; the second deletes none and yields 0.
            if (wasUndecided && decision.record && rememberRead(*decision.record))
                recordId = insertRecord(queueKey(decision.read.queueId), decision.read.eventId,
                                        *decision.record, false);
            recordIds.append(recordId);
        }
    });
    keepWalSmall();
    return recordIds;
}

// The position never moves back: with 40 stored, event 38 leaves 40.
void Journal::keepPosition(quint64 queueId, quint64 eventId)
{
    QSqlQuery &position = prepared(u"INSERT INTO delivered (queue_id, last_event_id) VALUES (?, ?) "
                                   "ON CONFLICT(queue_id) DO UPDATE SET last_event_id = "
                                   "max(last_event_id, excluded.last_event_id)"_s);
    position.bindValue(0, queueKey(queueId));
    position.bindValue(1, qint64(eventId));
    run(position, "keep event");
}

// Does not look for duplicates, so callers ask rememberRead() first. With checkFirst the record
// starts as attempted but without an above_id, the state of a record whose earlier insert has no
// known mark.
qint64 Journal::insertRecord(const QString &source, quint64 eventId, const EntryRecord &record,
                             bool checkFirst)
{
    QSqlQuery &insert = prepared(
        u"INSERT INTO records (queue_id, event_id, kept_at, aciklama, tarih, saat, pdksno, "
        "attempted) VALUES (?, ?, strftime('%Y-%m-%d %H:%M:%f', 'now'), ?, ?, ?, ?, ?)"_s);
    insert.bindValue(0, source);
    insert.bindValue(1, qint64(eventId));
    insert.bindValue(2, record.aciklama);
    insert.bindValue(3, WallTime::toIsoText(record.tarihMs));
    insert.bindValue(4, WallTime::toIsoText(record.saatMs));
    insert.bindValue(5, record.pdksNo);
    insert.bindValue(6, checkFirst ? 1 : 0);
    run(insert, "keep record");
    return insert.lastInsertId().toLongLong();
}

// False when the same card's read at the same instant was recorded already.
bool Journal::rememberRead(const EntryRecord &record)
{
    // The primary key is card, date and time, so the same read under another name still counts as
    // a duplicate. An ignored insert changes no row and leaves the first recorded_at, from which
    // the keeping time runs.
    QSqlQuery &remember = prepared(u"INSERT OR IGNORE INTO recorded_reads "
                                   "(pdksno, tarih, saat, recorded_at) VALUES (?, ?, ?, "_s +
                                   StationNow + u")"_s);
    remember.bindValue(0, record.pdksNo);
    remember.bindValue(1, WallTime::toIsoText(record.tarihMs));
    remember.bindValue(2, WallTime::toIsoText(record.saatMs));
    run(remember, "remember read");
    return remember.numRowsAffected() > 0;
}

// Returns 0 for a log that has no stored position.
quint64 Journal::transferredUpTo(quint64 logId)
{
    QSqlQuery &query = prepared(u"SELECT position FROM transfers WHERE log_id = ?"_s);
    query.bindValue(0, queueKey(logId));
    run(query, "read transfer position");
    const quint64 position = query.next() ? quint64(query.value(0).toLongLong()) : 0;
    query.finish();
    return position;
}

// Stores the records taken from a punch log and the position reached in one transaction. The
// result holds the new entries and the number of reads skipped as known.
Journal::Transferred Journal::keepTransferred(quint64 logId, quint64 position,
                                              const QList<EntryRecord> &records)
{
    Transferred kept;
    inTransaction([&] {
        // The prefix keeps log and queue sources apart: id 0x1f gives "log 1f" here and "1f" for a
        // queue.
        const QString source = u"log "_s + queueKey(logId);
        for (const EntryRecord &record : records) {
            if (!rememberRead(record)) {
                ++kept.alreadyRecorded;
                continue;
            }
            // The database may hold it from before this journal knew of it: checked first.
            kept.entries.append(
                JournalEntry{insertRecord(source, 0, record, true), record, true, false, {}, {}});
        }
        // Saved even when no record was new, so the same stretch of the log need not be gone
        // through again. As with queues, a lower position does not replace a higher one.
        QSqlQuery &save = prepared(u"INSERT INTO transfers (log_id, position) VALUES (?, ?) "
                                   "ON CONFLICT(log_id) DO UPDATE SET position = "
                                   "max(position, excluded.position)"_s);
        save.bindValue(0, queueKey(logId));
        save.bindValue(1, qint64(position));
        run(save, "keep transfer position");
    });
    keepWalSmall();
    return kept;
}

void Journal::forgetOldReads()
{
    // Both sides are UTC text of the same fixed width, so comparing them as text compares the
    // times. A read forgotten here would be recorded again if it came once more.
    exec(u"DELETE FROM recorded_reads WHERE recorded_at < "
         "strftime('%Y-%m-%d %H:%M:%f', 'now', '-%1 days')"_s.arg(RecordedReadDays));
}

// The last event this journal has taken from the queue, whether or not its record has reached the
// database; 0 for a queue not seen before.
quint64 Journal::lastDelivered(quint64 queueId)
{
    QSqlQuery &query = prepared(u"SELECT last_event_id FROM delivered WHERE queue_id = ?"_s);
    query.bindValue(0, queueKey(queueId));
    run(query, "read position");
    const quint64 last = query.next() ? quint64(query.value(0).toLongLong()) : 0;
    query.finish();
    return last;
}

// The condition becomes part of the SQL and of the cache key, so it must be fixed text, not data.
// Rows come oldest first.
QList<JournalEntry> Journal::entries(const QString &condition, int limit)
{
    QSqlQuery &query =
        prepared(u"SELECT id, aciklama, tarih, saat, pdksno, attempted, refused_at, refusal, "
                 "above_id FROM records WHERE %1 ORDER BY id LIMIT ?"_s.arg(condition));
    // SQLite treats a negative limit as no limit, which unsent() and refused() use by passing -1.
    query.bindValue(0, limit);
    run(query, "read records");
    QList<JournalEntry> list;
    while (query.next()) {
        JournalEntry entry;
        entry.id = query.value(0).toLongLong();
        entry.record.aciklama = query.value(1).toString();
        entry.record.tarihMs = WallTime::parse(query.value(2).toString()).value_or(0);
        entry.record.saatMs = WallTime::parse(query.value(3).toString()).value_or(0);
        entry.record.pdksNo = query.value(4).toString();
        entry.attempted = query.value(5).toInt() != 0;
        entry.refused = !query.value(6).isNull();
        entry.refusal = query.value(7).toString();
        // NULL stays an empty optional, so an unknown mark is not mistaken for the number 0.
        if (!query.value(8).isNull())
            entry.aboveId = query.value(8).toLongLong();
        list.append(entry);
    }
    query.finish();
    return list;
}

// Refused records are left out, so one that the database rejects does not hold up those behind it.
QList<JournalEntry> Journal::pending(int limit)
{
    return entries(u"refused_at IS NULL"_s, limit);
}

// All records still in the journal, the refused ones included.
QList<JournalEntry> Journal::unsent()
{
    return entries(u"1=1"_s, -1);
}

QList<JournalEntry> Journal::refused()
{
    return entries(u"refused_at IS NOT NULL"_s, -1);
}

int Journal::pendingCount()
{
    QSqlQuery &query = prepared(u"SELECT count(*) FROM records WHERE refused_at IS NULL"_s);
    run(query, "count records");
    const int count = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return count;
}

// To be stored before the insert is sent, so that a crash in between leaves the record marked as
// possibly delivered. The first mark wins: after 100, a retry with 120 keeps 100, since the first
// insert may have produced row 101.
void Journal::markAttempted(qint64 id, std::optional<qint64> aboveId)
{
    QSqlQuery &query = prepared(
        u"UPDATE records SET attempted = 1, above_id = coalesce(above_id, ?) WHERE id = ?"_s);
    query.bindValue(0, aboveId ? QVariant(*aboveId) : QVariant(QMetaType::fromType<qint64>()));
    query.bindValue(1, id);
    run(query, "mark attempted");
}

// One transaction marks the whole batch or none of it, and commits once instead of once per
// record.
void Journal::markAttempted(const QList<qint64> &ids, qint64 aboveId)
{
    inTransaction([&] {
        for (const qint64 id : ids)
            markAttempted(id, aboveId);
    });
}

std::optional<qint64> Journal::deliveryFloor()
{
    QSqlQuery &query = prepared(u"SELECT above_id FROM delivery_floor"_s);
    run(query, "read delivery floor");
    std::optional<qint64> floor;
    if (query.next())
        floor = query.value(0).toLongLong();
    query.finish();
    return floor;
}

// Must not be called inside a transaction, where SQLite does not let the synchronous level change.
// The new floor replaces the old one even when it is lower.
void Journal::keepDeliveryFloor(qint64 aboveId)
{
    // One commit synced to the disk; the WAL's earlier commits go with it.
    if (m_sync != Sync::Full)
        exec(u"PRAGMA synchronous=FULL"_s);
    QSqlQuery &query = prepared(u"INSERT INTO delivery_floor (one, above_id) VALUES (1, ?) "
                                "ON CONFLICT(one) DO UPDATE SET above_id = excluded.above_id"_s);
    query.bindValue(0, aboveId);
    // Executed directly instead of through run(), which would throw before the normal synchronous
    // level is restored. The error stays in this query and is reported afterwards.
    const bool kept = query.exec();
    if (m_sync != Sync::Full)
        exec(u"PRAGMA synchronous=NORMAL"_s);
    if (!kept)
        fail(u"keep delivery floor"_s, query.lastError());
}

// Removes the record but not its key in recorded_reads, so the same read arriving again is still
// recognised. An id that is not there is no error.
void Journal::remove(qint64 id)
{
    QSqlQuery &query = prepared(u"DELETE FROM records WHERE id = ?"_s);
    query.bindValue(0, id);
    run(query, "remove record");
    keepWalSmall();
}

void Journal::remove(const QList<qint64> &ids)
{
    inTransaction([&] {
        QSqlQuery &query = prepared(u"DELETE FROM records WHERE id = ?"_s);
        for (const qint64 id : ids) {
            query.bindValue(0, id);
            run(query, "remove record");
        }
    });
    keepWalSmall();
}

// QFileInfo gives 0 for a file that does not exist, so a missing write-ahead file counts as small.
qint64 Journal::walSize() const
{
    return QFileInfo(m_path + u"-wal"_s).size();
}

// SQLite's own checkpoints run when no reader is in the way and leave the file at its largest;
// this one waits briefly for the other connection's short transactions and cuts the file to
// nothing. A checkpoint that cannot finish now is tried again on a later write.
void Journal::keepWalSmall()
{
    if (walSize() <= WalLimitBytes)
        return;
    sqlite3 *handle = SQLiteRowReader::handleOf(m_db);
    if (!handle)
        return;
    // The wait is shortened from 10000 ms to 200 ms for the checkpoint only. Its result is ignored
    // because the committed data stays in the write-ahead file either way; the long wait must be
    // restored afterwards for ordinary writes.
    sqlite3_busy_handler(handle, waitBriefly, const_cast<int *>(&CheckpointWaitMs));
    sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_handler(handle, waitBriefly, const_cast<int *>(&BusyTimeoutMs));
}

// Takes the record out of pending() and keeps it with the reason. Clearing the attempt and its
// mark lets a later resend start as a first attempt, with a fresh above_id.
void Journal::markRefused(qint64 id, const QString &reason)
{
    // Refused while the connection was fine: the database does not hold it.
    QSqlQuery &query = prepared(u"UPDATE records SET attempted = 0, above_id = NULL, refusal = ?, "
                                "refused_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = ?"_s);
    query.bindValue(0, reason);
    query.bindValue(1, id);
    run(query, "mark refused");
}

// Puts the refused records back among the pending ones and returns how many. They keep their ids,
// so they come before records kept later.
int Journal::resendRefused()
{
    QSqlQuery &query = prepared(
        u"UPDATE records SET refused_at = NULL, refusal = NULL WHERE refused_at IS NOT NULL"_s);
    run(query, "resend refused");
    return query.numRowsAffected();
}

qint64 Journal::walLimit()
{
    return WalLimitBytes;
}
