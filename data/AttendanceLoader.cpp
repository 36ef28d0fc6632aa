#include "AttendanceLoader.h"

#include "DatabaseError.h"
#include "Queries.h"
#include "TADOConnection.h"

#include <QElapsedTimer>

#include <utility>

AttendanceLoader::AttendanceLoader(const QString &connectionString, const QList<TField *> &fields,
                                   QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->connectionString = connectionString;
    for (const TField *field : fields)
        m_shared->fields.push_back(*field);
}

AttendanceLoader::~AttendanceLoader()
{
    cancel();
    if (!m_thread)
        return;
    if (m_thread->wait(StopWaitMs)) {
        delete m_thread;
        return;
    }
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

// A batch goes back to the free list when the last holder lets it go, its memory kept: the next
// batch is read into pages already mapped.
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
    if (!batch) {
        batch = std::make_unique<AttendanceBatch>();
        batch->rows.reserve(size_t(MaxBatchRows));
    }
    batch->clear();
    return std::shared_ptr<AttendanceBatch>(
        batch.release(), [self = weak_from_this()](AttendanceBatch *returned) {
            std::unique_ptr<AttendanceBatch> owned(returned);
            if (const std::shared_ptr<Shared> shared = self.lock()) {
                const std::lock_guard lock(shared->mutex);
                shared->free.push_back(std::move(owned));
            }
        });
}

void AttendanceLoader::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create(&AttendanceLoader::run, m_shared, QPointer<AttendanceLoader>(this));
    m_thread->setObjectName(QStringLiteral("kapikarti.records"));
    m_thread->start();
}

void AttendanceLoader::holdReports(bool held)
{
    m_held = held;
    while (!m_held && !m_heldReports.isEmpty() && !m_shared->cancelled)
        m_heldReports.takeFirst()();
}

void AttendanceLoader::cancel()
{
    m_shared->cancelled = true;
    // A read waiting for its turn to hand over a batch sees the cancel at once.
    m_shared->inFlight.release(2);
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
            if (!loader || loader->m_shared->cancelled)
                return;
            if (loader->m_held)
                loader->m_heldReports.append([loader, report] { report(*loader); });
            else
                report(*loader);
        },
        Qt::QueuedConnection);
}

void AttendanceLoader::run(const std::shared_ptr<Shared> &shared,
                           QPointer<AttendanceLoader> loader)
{
    TADOConnection connection(nullptr, QStringLiteral("DBRecords"));
    connection.setConnectionString(shared->connectionString);
    try {
        read(*shared, connection, loader);
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        post(*shared, loader, [message](AttendanceLoader &l) { emit l.failed(message); });
    }
}

void AttendanceLoader::read(Shared &shared, TADOConnection &connection,
                            const QPointer<AttendanceLoader> &loader)
{
    connection.Open();
    const AttendanceIdRange range = AttendanceIdRange::of(connection);
    AttendanceReader reader(connection, shared.fields,
                            Queries::attendanceSelectNewestFirst(connection.dialect(),
                                                                 range.highest));
    const qint64 expected = range.highest ? *range.highest - *range.lowest + 1 : 0;
    post(shared, loader,
         [error = reader.bindError(), field = reader.bindErrorField(), expected](
             AttendanceLoader &l) { emit l.bound(error, field, expected); });
    if (reader.bindErrorField() >= 0)
        return;
    int batchRows = FirstBatchRows;
    bool more = true;
    while (more && !shared.cancelled) {
        while (!shared.inFlight.tryAcquire(1, 100)) {
            if (shared.cancelled)
                return;
        }
        std::shared_ptr<AttendanceBatch> batch = shared.freeBatch();
        QElapsedTimer clock;
        clock.start();
        // Read in slices, so that a batch goes out about every BatchMs.
        do {
            more = reader.read(*batch, std::min(batchRows - int(batch->rows.size()), 4096));
        } while (more && !shared.cancelled && int(batch->rows.size()) < batchRows &&
                 clock.elapsed() < BatchMs);
        batchRows = MaxBatchRows;
        if (batch->rows.empty())
            break;
        const int percent = more ? range.percentAt(batch->lastId.value_or(*range.highest)) : 100;
        post(shared, loader, [batch, percent](AttendanceLoader &l) { emit l.batchRead(batch, percent); });
    }
    reader.finish();
    if (!shared.cancelled)
        post(shared, loader, [](AttendanceLoader &l) { emit l.finished(); });
}
