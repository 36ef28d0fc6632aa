// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaffRead.h"

#include "TADOConnection.h"

#include <QThread>

#include <mutex>

// Reads the staff list on a worker thread and brings the outcome back through the owner's event
// loop. start() gives the worker copies of the strings and a share of this struct; the worker runs
// read(), then queues deliver() if owner is still set. The destructor clears owner under the same
// mutex, so a late worker drops its outcome.
struct StaffRead::Shared
{
    std::mutex mutex;
    // None once the read went away.
    StaffRead *owner = nullptr;
};

StaffRead::StaffRead(const QString &connectionString, const QString &listName, QObject *parent)
    : QObject(parent), m_connectionString(connectionString), m_listName(listName),
      m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

StaffRead::~StaffRead()
{
    {
        // Released before the wait below: a worker blocked on this mutex could not end until the
        // wait timed out.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    if (!m_thread)
        return;
    if (m_thread->wait(StopWaitMs))
        delete m_thread;
    else
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void StaffRead::start()
{
    if (m_running)
        return;
    m_running = true;
    if (m_thread) {
        // Its report came, so it has ended or is about to.
        m_thread->wait();
        delete m_thread;
    }
    m_thread = QThread::create(
        [shared = m_shared, connectionString = m_connectionString, listName = m_listName] {
            Outcome outcome = read(connectionString, listName);
            // Taken only after the slow read, so the destructor does not wait here for the server;
            // held while queueing, so owner cannot vanish in between.
            const std::lock_guard lock(shared->mutex);
            // A call queued to an object is dropped when the object goes first.
            if (StaffRead *owner = shared->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, outcome = std::move(outcome)] { owner->deliver(outcome); },
                    Qt::QueuedConnection);
        });
    m_thread->setObjectName(QStringLiteral("kapikarti.staff"));
    m_thread->start();
}

StaffRead::Outcome StaffRead::read(const QString &connectionString, const QString &listName)
{
    Outcome outcome;
    TADOConnection connection(nullptr, listName);
    connection.setConnectionString(connectionString);
    try {
        connection.Open();
    } catch (const std::exception &error) {
        // Both are set, so checking failure alone catches either case.
        outcome.connectFailure = outcome.failure = QString::fromUtf8(error.what());
        return outcome;
    }
    try {
        StaffDataSet staff(nullptr, listName, &connection);
        staff.Open();
        outcome.rows = staff.takeRows();
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    return outcome;
}

void StaffRead::deliver(const Outcome &outcome)
{
    // Cleared before the signal, so a slot on finished can call start() again.
    m_running = false;
    emit finished(outcome);
}
