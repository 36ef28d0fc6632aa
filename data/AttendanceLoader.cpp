// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttendanceLoader.h"

#include "DatabaseError.h"
#include "Queries.h"
#include "TADOConnection.h"

#include <QThread>

// Reads the attendance rows newest first, in chunks of ids, on one or two threads, and reports
// them in order on the loader's own thread. Each runReader() opens its own connection; reader 0
// finds the id range and the number of chunks, and the readers then take chunks in turn. post()
// carries results over to the loader, where deliver() emits bound, the batches and finished, or
// failed. The threads and the loader share one Shared, whose mutex and condition variable guard
// the hand-over and whose nextChunk keeps the readers from running far ahead.
AttendanceLoader::AttendanceLoader(const QString &connectionString, std::vector<TField> fields,
                                   QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->connectionString = connectionString;
    m_shared->fields = std::move(fields);
    // The window's thread has work of its own with every chunk: a second reader only where a
    // second core is.
    m_shared->readers = QThread::idealThreadCount() >= 2 ? 2 : 1;
}

AttendanceLoader::~AttendanceLoader()
{
    cancel();
    for (QThread *thread : std::as_const(m_threads)) {
        // The wait is bounded, so a thread held up in a database call does not block the caller
        // for good. Such a thread keeps its own shared_ptr to Shared, which therefore outlives the
        // loader.
        if (thread->wait(StopWaitMs))
            delete thread;
        else
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

void AttendanceLoader::start()
{
    if (!m_threads.isEmpty())
        return;
    for (int reader = 0; reader < m_shared->readers; ++reader) {
        QThread *thread = QThread::create(&AttendanceLoader::runReader, m_shared,
                                          QPointer<AttendanceLoader>(this), reader);
        thread->setObjectName(QStringLiteral("kapikarti.records"));
        m_threads.append(thread);
        thread->start();
    }
}

void AttendanceLoader::cancel()
{
    {
        // Set under the mutex: otherwise a reader could test the flag, miss the notification and
        // then sleep on.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
    }
    m_shared->changed.notify_all();
}

void AttendanceLoader::holdReports(bool held)
{
    m_held = held;
    // When the hold ends, this sends what has gathered; when it begins, deliver() returns at once.
    deliver();
}

// Bound first, then the chunks in their order, then finished; a failure ends it all.
void AttendanceLoader::deliver()
{
    if (m_held || m_shared->cancelled)
        return;
    // A failure goes ahead of everything waiting, and chunks read but not yet delivered are
    // dropped.
    if (m_failure) {
        const QString message = *m_failure;
        // Cancelled before the signal, so that reports still in the queue do nothing and failed()
        // is emitted once.
        cancel();
        emit failed(message);
        return;
    }
    if (!m_boundEmitted) {
        if (!m_bound)
            return;
        m_boundEmitted = true;
        (*m_bound)();
    }
    // Both conditions are tested again each round, because a receiver of batchRead() may cancel or
    // hold the loader.
    while (!m_shared->cancelled && !m_held) {
        const int next = m_shared->nextChunk;
        // An empty table has no chunks, so finished() follows bound() directly.
        if (next >= m_shared->chunkCount) {
            emit finished();
            return;
        }
        const auto found = m_chunks.find(next);
        // The next chunk is still being read, though later ones may be here; its own report calls
        // deliver() again.
        if (found == m_chunks.end())
            return;
        const std::shared_ptr<AttendanceBatch> batch = found->second;
        m_chunks.erase(found);
        {
            const std::lock_guard lock(m_shared->mutex);
            // Moves the window on which waitForTurn() waits, so that a reader held back may go on.
            ++m_shared->nextChunk;
        }
        m_shared->changed.notify_all();
        // The lower bound is exclusive, so adding 1 gives the lowest id of the chunk. The last
        // chunk counts as 100 whatever its ids.
        const int percent = m_shared->range.percentAt(m_shared->chunkIds(next).first + 1);
        emit batchRead(batch, next + 1 == m_shared->chunkCount ? 100 : percent);
    }
}

template <typename Report>
void AttendanceLoader::post(const Shared &shared, const QPointer<AttendanceLoader> &loader,
                            Report report)
{
    if (shared.cancelled)
        return;
    QMetaObject::invokeMethod(
        loader.data(),
        [loader, report = std::move(report)]() mutable {
            // Asked again on the loader's thread, as the loader may have been cancelled or deleted
            // while the report was queued.
            if (!loader || loader->m_shared->cancelled)
                return;
            report(*loader);
            loader->deliver();
        },
        Qt::QueuedConnection);
}

// A batch goes back to the free list when the last holder lets it go, its memory kept: the next
// chunk is read into pages already mapped.
std::shared_ptr<AttendanceBatch> AttendanceLoader::Shared::freeBatch()
{
    std::unique_ptr<AttendanceBatch> batch;
    {
        const std::lock_guard lock(mutex);
        if (!free.empty()) {
            batch = std::move(free.back());
            free.pop_back();
        }
    }
    if (!batch)
        batch = std::make_unique<AttendanceBatch>();
    batch->clear();
    // The deleter holds only a weak pointer, so a batch still in use does not keep Shared alive;
    // if Shared is gone, the batch is simply freed.
    return std::shared_ptr<AttendanceBatch>(
        batch.release(), [self = weak_from_this()](AttendanceBatch *returned) {
            std::unique_ptr<AttendanceBatch> owned(returned);
            if (const std::shared_ptr<Shared> shared = self.lock()) {
                const std::lock_guard lock(shared->mutex);
                shared->free.push_back(std::move(owned));
            }
        });
}

std::pair<qint64, qint64> AttendanceLoader::Shared::chunkIds(int chunk) const
{
    // The pair is (above, upTo], the lower end left out. If the first chunk had 100 ids and the
    // others 1000, with 5000 the highest id, chunk 0 would be (4900, 5000], chunk 1 (3900, 4900]
    // and chunk 2 (2900, 3900].
    const qint64 highest = range.highest.value_or(0);
    if (chunk == 0)
        return {highest - FirstChunkIds, highest};
    const qint64 upTo = highest - FirstChunkIds - (chunk - 1) * ChunkIds;
    return {upTo - ChunkIds, upTo};
}

bool AttendanceLoader::Shared::waitForTurn(int chunk)
{
    std::unique_lock lock(mutex);
    // Limits the chunks held in memory. While reports are held nextChunk stands still, so the
    // readers stop after AheadChunks chunks.
    changed.wait(lock, [&] { return cancelled || broken || chunk < nextChunk + AheadChunks; });
    return !cancelled && !broken;
}

void AttendanceLoader::runReader(const std::shared_ptr<Shared> &shared,
                                 QPointer<AttendanceLoader> loader, int reader)
{
    // Made on the reader's own thread and named by its number, so that two readers never share a
    // connection.
    TADOConnection connection(nullptr, QStringLiteral("DBRecords%1").arg(reader));
    connection.setConnectionString(shared->connectionString);
    try {
        read(*shared, connection, loader, reader);
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        // Posted before broken is set: a chunk that another reader cuts short because of broken
        // then arrives after the failure and is not delivered. The first failure is the one kept.
        post(*shared, loader, [message](AttendanceLoader &l) {
            if (!l.m_failure)
                l.m_failure = message;
        });
        // The other readers stop too.
        const std::lock_guard lock(shared->mutex);
        shared->broken = true;
        shared->changed.notify_all();
    }
}

void AttendanceLoader::read(Shared &shared, TADOConnection &connection,
                            const QPointer<AttendanceLoader> &loader, int reader)
{
    connection.Open();
    if (reader == 0) {
        // Queried before the lock is taken, so that cancel() does not have to wait for the
        // database.
        const AttendanceIdRange range = AttendanceIdRange::of(connection);
        const std::lock_guard lock(shared.mutex);
        shared.range = range;
        const qint64 older = range.highest ? *range.highest - FirstChunkIds - *range.lowest + 1 : 0;
        // Rounds up. With chunks of 100 and then 1000 ids and the range 1 to 5000, older is 4900
        // and the count 1 + 5 = 6. A range that fits in the first chunk gives older of 0 or less,
        // and so one chunk.
        shared.chunkCount =
            !range.highest ? 0 : 1 + int(std::max<qint64>(0, (older + ChunkIds - 1) / ChunkIds));
        // Set after range and chunkCount under the same lock; the other reader waits for it before
        // using either.
        shared.rangeKnown = true;
        shared.changed.notify_all();
    } else {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock,
                            [&] { return shared.cancelled || shared.broken || shared.rangeKnown; });
    }
    if (shared.cancelled || shared.broken)
        return;
    if (shared.chunkCount == 0) {
        if (reader > 0)
            return;
        // An empty table still binds its fields.
        AttendanceReader empty(connection, shared.fields,
                               Queries::attendanceSelectNewestFirst(connection.dialect(), {}));
        post(shared, loader,
             [error = empty.bindError(), field = empty.bindErrorField()](AttendanceLoader &l) {
                 // Stored rather than emitted, as the reports may be held; deliver() calls it when
                 // its turn comes.
                 l.m_bound = [&l, error, field] { emit l.bound(error, field, 0); };
             });
        return;
    }
    // With two readers, reader 0 takes chunks 0, 2, 4 and reader 1 takes 1, 3, 5.
    for (int chunk = reader; chunk < shared.chunkCount; chunk += shared.readers) {
        if (!shared.waitForTurn(chunk))
            return;
        const auto [above, upTo] = shared.chunkIds(chunk);
        AttendanceReader rows(
            connection, shared.fields,
            Queries::attendanceSelectNewestFirst(connection.dialect(), upTo, above));
        if (chunk == 0) {
            // Counts ids and not rows, so gaps in the range make it higher than what will be read.
            const qint64 expected = *shared.range.highest - *shared.range.lowest + 1;
            post(shared, loader,
                 [error = rows.bindError(), field = rows.bindErrorField(),
                  expected](AttendanceLoader &l) {
                     l.m_bound = [&l, error, field, expected] {
                         emit l.bound(error, field, expected);
                     };
                 });
        }
        // The binding error already travels with chunk 0's report, so no rows are read after it.
        if (rows.bindErrorField() >= 0)
            return;
        std::shared_ptr<AttendanceBatch> batch = shared.freeBatch();
        // Read in portions, so that a cancel or another reader's failure is noticed between them.
        while (!shared.cancelled && !shared.broken && rows.read(*batch, 4096)) {
        }
        rows.finish();
        post(shared, loader, [chunk, batch](AttendanceLoader &l) { l.m_chunks[chunk] = batch; });
    }
}
