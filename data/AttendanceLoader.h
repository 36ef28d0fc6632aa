// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttendanceRows.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QThread;

// Reads the entry/exit list on threads of their own, each through a connection of its own, so
// that the window is up and recording while years of rows come in. The rows come newest first,
// up to the highest PSGIRISID at the start of the read (rows written meanwhile, by this station's
// delivery among others, are not read twice), in chunks of PSGIRISID: a small first one, so that
// the first page shows at once, then ChunkIds ids each. With two cores or more, two readers take
// the chunks in turn; the chunks are handed over in their order whatever order they are read in.
// A reader stays at most AheadChunks ahead of the chunk handed over next, so a slow receiver
// holds the read, not memory.
//
// Reports reach the thread that made the loader, in this order: bound once, the chunks, then
// finished; or failed at any point, which ends the read.
class AttendanceLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstChunkIds = 500;
    static constexpr qint64 ChunkIds = 65536;
    static constexpr int AheadChunks = 3;
    // How long the destructor waits for a reader in a request to a hung server; after that the
    // reader is left to end by itself (its request bound).
    static constexpr int StopWaitMs = 3000;

    // fields: copies of the list's declared fields, for the readers.
    AttendanceLoader(const QString &connectionString, std::vector<TField> fields,
                     QObject *parent = nullptr);
    ~AttendanceLoader() override;

    void start();
    // No report comes after this returns.
    void cancel();
    // While held, reports wait (in order) instead of being emitted: the read can start before its
    // receiver is ready for them.
    void holdReports(bool held);

signals:
    // The query ran: bindError is empty, or the first field's binding error and its index.
    // expectedRows: the width of the table's id range, what the read expects at most.
    void bound(const QString &bindError, int bindErrorField, qint64 expectedRows);
    // The next chunk, newest first; percent: how far through the table's id range.
    void batchRead(std::shared_ptr<AttendanceBatch> batch, int percent);
    void finished();
    // The provider's message; the read is over.
    void failed(const QString &message);

private:
    // What the reading threads use; it outlives this object when a thread is left running.
    struct Shared : std::enable_shared_from_this<Shared>
    {
        QString connectionString;
        std::vector<TField> fields;
        int readers = 1;
        std::atomic<bool> cancelled{false};
        // A reader failed: the others stop (the failure itself is reported).
        std::atomic<bool> broken{false};
        std::mutex mutex;
        std::condition_variable changed;
        // Set by the first reader once it knows the table's id range.
        bool rangeKnown = false;
        AttendanceIdRange range;
        int chunkCount = 0;
        // The chunk the receiver takes next.
        int nextChunk = 0;
        std::vector<std::unique_ptr<AttendanceBatch>> free;

        std::shared_ptr<AttendanceBatch> freeBatch();
        // Ids (above, upTo] of a chunk.
        std::pair<qint64, qint64> chunkIds(int chunk) const;
        // Waits until the chunk may be read; false when cancelled meanwhile.
        bool waitForTurn(int chunk);
    };
    static void runReader(const std::shared_ptr<Shared> &shared, QPointer<AttendanceLoader> loader,
                          int reader);
    static void read(Shared &shared, TADOConnection &connection,
                     const QPointer<AttendanceLoader> &loader, int reader);
    // Runs report on the loader's thread unless the read was cancelled meanwhile.
    template <typename Report>
    static void post(const Shared &shared, const QPointer<AttendanceLoader> &loader, Report report);
    // Emits what may be emitted now, in order.
    void deliver();

    std::shared_ptr<Shared> m_shared;
    QList<QThread *> m_threads;
    bool m_held = false;
    // Reports waiting to be emitted.
    std::optional<std::function<void()>> m_bound;
    bool m_boundEmitted = false;
    std::map<int, std::shared_ptr<AttendanceBatch>> m_chunks;
    std::optional<QString> m_failure;
};
