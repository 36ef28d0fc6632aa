#pragma once

#include "EntryRecord.h"

#include <QObject>
#include <QThread>

class JournalDelivery;

// Feeds the personnel database from the journal on a thread of its own, so that a slow, hung or
// unreachable server never holds the window: records wait in the journal, and a failed delivery
// is tried again, first after a second, the pause growing to ten seconds.
//
// Its signals come on the thread that made it.
class JournalFeed : public QObject
{
    Q_OBJECT
public:
    // How long the destructor waits for a delivery in progress.
    static constexpr int StopWaitMs = 3000;

    JournalFeed(const QString &journalPath, const QString &connectionString,
                QObject *parent = nullptr);
    ~JournalFeed() override;

    // listsWanted: the window's lists are closed; reachable() tells when to open them.
    void start(bool listsWanted);
    // A record was kept: deliver it.
    void wake();
    // Answer to reachable(): the window tried to open its lists.
    void listsOpened(bool listsStillWanted);

signals:
    // The database has the record: it inserted it now, or (alreadyStored) found it there after
    // an insert whose outcome was not known.
    void delivered(const JournalEntry &entry, bool alreadyStored);
    // The database refused the record while the connection was fine; it stays in the journal.
    void refused(const JournalEntry &entry, const QString &message);
    // A delivery failed (server unreachable, link lost, journal unwritable); tried again later.
    void failed(const QString &message);
    // Deliveries work again after failures.
    void restored();
    void reachable();

private:
    QThread *m_thread;
    JournalDelivery *m_delivery = nullptr;
};
