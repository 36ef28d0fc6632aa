// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcscFault.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

// A contactless card reader on this computer, through PC/SC (pcscd). start() runs a worker
// thread that watches the readers; every card presented is read once and reported with the
// time it was seen. The worker never gives up: after pcscd went away it establishes its
// context again, at once and then after 1 s, 2 s, 4 s... up to a minute; a reader plugged in
// again is taken up as soon as pcscd reports it. The owner only logs what it is told.
//
// Signals are emitted on the thread the reader lives in (its owner's), never on the worker,
// and none comes after stop() returned.
class PcscReader : public QObject
{
    Q_OBJECT

public:
    using Fault = PcscFault;

    // How long stop() waits for the worker.
    static constexpr int StopTimeoutMs = 3000;
    // A card that has not answered GET DATA within this is given up as not answering.
    static constexpr int CardAnswerTimeoutMs = 2000;

    explicit PcscReader(QObject *parent = nullptr);
    ~PcscReader() override;
    PcscReader(const PcscReader &) = delete;
    PcscReader &operator=(const PcscReader &) = delete;

    // Starts watching: readerName as the setting [Cihaz] Okuyucu gives it (empty: every
    // reader). A running watch is stopped first.
    void start(const QString &readerName);
    // Cancels the worker's wait and joins it. False when it did not end within StopTimeoutMs
    // (pcscd hanging in a call): it is then left to end by itself, and tells nobody anything.
    bool stop();
    bool isRunning() const { return m_link != nullptr; }

signals:
    // Watching these readers: at start, again once readers are back after a fault, and
    // whenever the set of watched readers changes.
    void ready(const QStringList &readers);
    // A card was presented: its UID as the reader gave it, and the station's clock
    // (milliseconds since the epoch) when the worker saw it arrive.
    void cardRead(const QByteArray &uid, qint64 seenAtMs);
    // Said once when it happens, not again while it lasts; CardUnreadable once per card.
    void fault(PcscFault kind, const QString &detail);

private:
    struct Link;

    std::shared_ptr<Link> m_link;
    std::thread m_worker;
    // Events posted by an earlier run are dropped when they arrive.
    quint64 m_run = 0;
};
