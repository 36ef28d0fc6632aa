// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StaffRead.h"

#include <QObject>
#include <QString>

#include <optional>

class CardList;

// A card reader's card holders: the active staff with their card numbers, added to the card list
// where it lacks the card (rows typed by hand stay). The list is read on a thread of its own, so
// that a database that does not answer holds nothing; the station hears when a read has ended.
class StaffCards : public QObject
{
    Q_OBJECT
public:
    StaffCards(const QString &connectionString, CardList &cards, QObject *parent = nullptr);

    // Starts a read, begun at startedMs (station clock), unless one is under way.
    void read(qint64 startedMs);
    bool reading() const { return m_read->running(); }
    // The last read, whatever its outcome, began then (none yet: nothing).
    std::optional<qint64> lastReadMs() const { return m_readMs; }
    // A read that worked began at or after ms.
    bool completeSince(qint64 ms) const { return m_completeFromMs && *m_completeFromMs >= ms; }

signals:
    // A read ended; the cards it brought are in the list.
    void readEnded();
    // The line of a failed read, once until a read works again or the reason changes.
    void failed(const QString &line);

private:
    void take(const StaffRead::Outcome &outcome);

    CardList &m_cards;
    StaffRead *m_read;
    std::optional<qint64> m_readMs;
    std::optional<qint64> m_completeFromMs;
    QString m_failure;
};
