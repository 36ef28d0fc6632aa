// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StaffDataSet.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QThread;

// One read of the staff list on a thread of its own, through a connection of its own (a Qt SQL
// connection serves only the thread that made it): a server that does not answer holds nobody
// but that thread, for at most the connect and request bounds. The outcome is reported on the
// thread that made the read.
class StaffRead : public QObject
{
    Q_OBJECT
public:
    // How long the destructor waits for a read in a connect or a request to a server that does
    // not answer; after that the read is left to end by itself.
    static constexpr int StopWaitMs = 3000;

    struct Outcome
    {
        // The provider's message when no connection could be made (nothing was read then).
        std::optional<QString> connectFailure;
        // Why the list could not be read (the connect's message when that failed).
        std::optional<QString> failure;
        std::vector<StaffDataSet::Row> rows;
    };

    // listName: the list the rows are for, as its messages name it.
    StaffRead(const QString &connectionString, const QString &listName, QObject *parent = nullptr);
    ~StaffRead() override;

    // Starts a read unless one is under way.
    void start();
    // From start() until finished was emitted.
    bool running() const { return m_running; }

signals:
    void finished(const StaffRead::Outcome &outcome);

private:
    // What the reading thread reaches of this object; it outlives it when the thread is left.
    struct Shared;
    static Outcome read(const QString &connectionString, const QString &listName);
    void deliver(const Outcome &outcome);

    QString m_connectionString;
    QString m_listName;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    bool m_running = false;
};
