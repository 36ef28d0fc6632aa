// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <optional>

class JournalDelivery;
class QThread;

// Feeds the personnel database from the journal on a thread of its own, so that a slow, hung or
// unreachable server never holds the window: records wait in the journal, and a failed delivery
// is tried again, first after a second, the pause growing to ten seconds.
class JournalFeed : public QObject
{
    Q_OBJECT
public:
    // How long the destructor waits for a delivery in progress.
    static constexpr int StopWaitMs = 3000;

    // machineNo: see JournalDelivery.
    JournalFeed(const QString &journalPath, const QString &connectionString,
                std::optional<int> machineNo = {}, QObject *parent = nullptr);
    ~JournalFeed() override;

    // holdWhenConnected: see JournalDelivery::begin.
    void start(bool holdWhenConnected);
    // A record was kept: deliver it.
    void wake();
    // Answer to JournalDelivery::holding(): deliveries go on.
    void go(bool holdAgain);

    // The delivery's signals reach receivers of other threads queued.
    const JournalDelivery *delivery() const { return m_delivery; }

private:
    QThread *m_thread;
    JournalDelivery *m_delivery = nullptr;
};
