#pragma once

#include "AttendanceRows.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>

// Reads the entry/exit list on a thread of its own, through a connection of its own, so that the
// window is up and recording while years of rows come in. The rows come newest first, up to the
// highest PSGIRISID at the start of the read (rows written meanwhile, by this station's delivery
// among others, are not read twice), in batches: a small first one, so that the first page shows
// at once, then one about every tenth of a second. The reports reach the receiver's thread
// queued (to the thread that made the loader), in this order: bound once, batches, then finished or failed (failed may also come
// first). At most two batches wait at a time, so a slow receiver holds the read, not memory.
class AttendanceLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstBatchRows = 500;
    static constexpr int MaxBatchRows = 131072;
    static constexpr int BatchMs = 100;

    // fields: the list's declared fields.
    AttendanceLoader(const QString &connectionString, const QList<TField *> &fields,
                     QObject *parent = nullptr);
    // Stops the read at its next row. A thread still in a request to a hung server after
    // StopWaitMs is left to end by itself (its request bound).
    ~AttendanceLoader() override;
    static constexpr int StopWaitMs = 3000;

    void start();
    // No report comes after this returns.
    void cancel();
    // While held, reports wait (in order) instead of being emitted: the read can start before its
    // receiver is ready for them.
    void holdReports(bool held);
    // A batch was applied: the read may hand over the next.
    void batchTaken() { m_shared->inFlight.release(); }

signals:
    // The query ran: bindError is empty, or the first field's binding error and its index.
    // expectedRows: the width of the table's id range, what the read expects at most.
    void bound(const QString &bindError, int bindErrorField, qint64 expectedRows);
    // percent: how far through the table's id range the read has come.
    void batchRead(std::shared_ptr<AttendanceBatch> batch, int percent);
    void finished();
    // The provider's message; the read is over.
    void failed(const QString &message);

private:
    // What the loading thread uses; it outlives this object when the thread is left running.
    struct Shared : std::enable_shared_from_this<Shared>
    {
        QString connectionString;
        std::vector<TField> fields;
        std::atomic<bool> cancelled{false};
        QSemaphore inFlight{2};
        std::mutex mutex;
        std::vector<std::unique_ptr<AttendanceBatch>> free;

        std::shared_ptr<AttendanceBatch> freeBatch();
    };
    static void run(const std::shared_ptr<Shared> &shared, QPointer<AttendanceLoader> loader);
    static void read(Shared &shared, TADOConnection &connection,
                     const QPointer<AttendanceLoader> &loader);
    // Runs report on the loader's thread unless the read was cancelled meanwhile.
    template <typename Report>
    static void post(const Shared &shared, const QPointer<AttendanceLoader> &loader,
                     Report report);

    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    bool m_held = false;
    QList<std::function<void()>> m_heldReports;
};
