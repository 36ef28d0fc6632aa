// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscReader.h"

#include "PcscCancel.h"
#include "PcscWatcher.h"

#include <QMetaObject>

#include <chrono>
#include <future>
#include <mutex>

// What the owner and the worker share. The worker holds it as long as it runs, so a worker
// left behind by a stop that timed out touches nothing of the owner.
struct PcscReader::Link
{
    PcscCancel cancel;
    std::mutex mutex;
    PcscReader *owner = nullptr; // null once the owner stopped listening
    quint64 run = 0;
    std::promise<void> ended;

    // Runs raise on the owner's thread, unless the owner stopped or started anew meanwhile.
    template <typename Signal> void post(Signal raise)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        PcscReader *reader = owner;
        QMetaObject::invokeMethod(
            reader,
            [reader, raise, run = run] {
                if (reader->m_run == run && reader->m_link)
                    raise(reader);
            },
            Qt::QueuedConnection);
    }
};

PcscReader::PcscReader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PcscFault>();
}

PcscReader::~PcscReader()
{
    stop();
}

void PcscReader::start(const QString &readerName)
{
    stop();
    auto link = std::make_shared<Link>();
    link->owner = this;
    link->run = ++m_run;
    m_link = link;
    PcscWatcher::Events events;
    events.ready = [link](const QStringList &readers) {
        link->post([readers](PcscReader *reader) { emit reader->ready(readers); });
    };
    events.cardRead = [link](const QByteArray &uid, qint64 seenAtMs) {
        link->post([uid, seenAtMs](PcscReader *reader) { emit reader->cardRead(uid, seenAtMs); });
    };
    events.fault = [link](PcscFault kind, const QString &detail) {
        link->post([kind, detail](PcscReader *reader) { emit reader->fault(kind, detail); });
    };
    m_worker = std::thread([link, readerName, events] {
        PcscWatcher(readerName, events, link->cancel).run();
        link->ended.set_value();
    });
}

bool PcscReader::stop()
{
    if (!m_link)
        return true;
    {
        const std::lock_guard lock(m_link->mutex);
        m_link->owner = nullptr;
    }
    std::future<void> ended = m_link->ended.get_future();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StopTimeoutMs);
    // A cancel reaches only a wait in progress: the worker may be between two waits, so the
    // cancel is repeated until it has ended.
    bool joined = false;
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        m_link->cancel.request();
        joined = ended.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    }
    if (joined)
        m_worker.join();
    else
        m_worker.detach();
    m_link.reset();
    ++m_run;
    return joined;
}
