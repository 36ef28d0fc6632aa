// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class MemData;
class TField;

// The card list a card is looked up in (rows of Isim and KartNo, read from the device's users
// or typed by hand), and what the station knows of how fresh it is: when the last read of the
// device's users began, and whether it brought every user.
class CardList
{
public:
    static constexpr int TextBytes = 20;

    // Declares the list's fields (Isim, KartNo) on a closed table.
    static void declareFields(MemData &rows);

    explicit CardList(MemData &rows);

    bool isEmpty() const;
    // The name of the card's holder. Not only a look-up: as the list's Locate, it first posts a
    // row typed half-way into the card grid, and it makes the first row with the card current
    // (the card grid moves to it).
    std::optional<QString> locate(const QString &cardText);
    // Names by card, the first row with a card winning, as a lookup finds it.
    QHash<QString, QString> holders() const;
    QSet<QString> cards() const;
    void add(const QString &name, const QString &cardText);

    // A read of the device's users began at startedMs (station clock). Views of the list follow
    // it again at readEnded, which must come.
    void readBegan(qint64 startedMs);
    // It ended, with every user or cut short.
    void readEnded(bool complete);
    // A read that brought every user began at or after ms.
    bool completeSince(qint64 ms) const;
    bool complete() const { return m_completeFromMs.has_value(); }
    // The last read, complete or not, began at this (none yet: nothing).
    std::optional<qint64> lastReadMs() const { return m_lastReadMs; }
    // A lost link: a read that failed may be tried again at once after the next connect.
    void allowReadNow();

private:
    MemData &m_rows;
    TField *m_name;
    TField *m_card;
    std::optional<qint64> m_lastReadMs;
    std::optional<qint64> m_readingFromMs;
    std::optional<qint64> m_completeFromMs;
};
