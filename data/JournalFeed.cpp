// SPDX-License-Identifier: GPL-3.0-or-later
#include "JournalFeed.h"

#include "JournalDelivery.h"

#include <QLoggingCategory>
#include <QThread>

namespace {

Q_LOGGING_CATEGORY(lcFeed, "kapikarti.journal", QtInfoMsg)

} // namespace

JournalFeed::JournalFeed(const QString &journalPath, const QString &connectionString,
                         std::optional<int> machineNo, QObject *parent)
    : QObject(parent), m_thread(new QThread),
      m_delivery(new JournalDelivery(journalPath, connectionString, machineNo))
{
    qRegisterMetaType<JournalEntry>();
    m_thread->setObjectName(QStringLiteral("kapikarti.delivery"));
    m_delivery->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_delivery, &QObject::deleteLater);
}

JournalFeed::~JournalFeed()
{
    if (!m_thread->isRunning()) {
        delete m_delivery;
        delete m_thread;
        return;
    }
    // Nothing it reports after this reaches a receiver that is going away.
    m_delivery->disconnect();
    m_delivery->stopping = true;
    QMetaObject::invokeMethod(m_delivery, &JournalDelivery::finish);
    m_thread->quit();
    if (m_thread->wait(StopWaitMs)) {
        delete m_thread;
        return;
    }
    // A statement on a server that does not answer: the journal keeps the record and the next
    // start finds out whether the database got it. The thread is left to the process's end.
    qCWarning(lcFeed) << "the delivery thread did not stop within" << StopWaitMs << "ms";
}

void JournalFeed::start(bool holdWhenConnected)
{
    m_thread->start();
    QMetaObject::invokeMethod(m_delivery, [delivery = m_delivery, holdWhenConnected] {
        delivery->begin(holdWhenConnected);
    });
}

void JournalFeed::wake()
{
    QMetaObject::invokeMethod(m_delivery, &JournalDelivery::wake);
}

void JournalFeed::go(bool holdAgain)
{
    QMetaObject::invokeMethod(m_delivery,
                              [delivery = m_delivery, holdAgain] { delivery->go(holdAgain); });
}
