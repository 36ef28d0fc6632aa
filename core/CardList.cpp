// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardList.h"

#include "Field.h"
#include "MemData.h"

// Looks up and collects card holders from a two-field table, and tracks how fresh its rows are.
// The constructor keeps the field pointers, so the fields must be declared before it runs. A
// device read is bracketed by readBegan and readEnded, and only a complete one sets the time that
// completeSince compares.
void CardList::declareFields(MemData &rows)
{
    rows.addStringField(QStringLiteral("Isim"), TextBytes);
    rows.addStringField(QStringLiteral("KartNo"), TextBytes);
}

CardList::CardList(MemData &rows)
    : m_rows(rows), m_name(rows.fieldByName(QStringLiteral("Isim"))),
      m_card(rows.fieldByName(QStringLiteral("KartNo")))
{}

bool CardList::isEmpty() const
{
    return m_rows.recordCount() == 0;
}

std::optional<QString> CardList::locate(const QString &cardText)
{
    if (!m_rows.Locate(QStringLiteral("KartNo"), cardText))
        return std::nullopt;
    return m_name->asString();
}

QHash<QString, QString> CardList::holders() const
{
    QHash<QString, QString> holders;
    for (int row = 0; row < m_rows.recordCount(); ++row) {
        const QString card = m_rows.rowValue(row, m_card->index()).toString();
        // Without this check insert would replace the name, and the last row would win.
        if (!holders.contains(card))
            holders.insert(card, m_rows.rowValue(row, m_name->index()).toString());
    }
    return holders;
}

QSet<QString> CardList::cards() const
{
    QSet<QString> cards;
    for (int row = 0; row < m_rows.recordCount(); ++row)
        cards.insert(m_rows.rowValue(row, m_card->index()).toString());
    return cards;
}

void CardList::add(const QString &name, const QString &cardText)
{
    // The fields write to the row opened by Insert, so both are set before Post.
    m_rows.Insert();
    m_name->setAsString(name);
    m_card->setAsString(cardText);
    m_rows.Post();
}

void CardList::readBegan(qint64 startedMs)
{
    // The views take the users in one go at the end, not one row at a time.
    m_rows.DisableControls();
    m_lastReadMs = startedMs;
    m_readingFromMs = startedMs;
}

void CardList::readEnded(bool complete)
{
    m_rows.EnableControls();
    // Freshness counts from the read's start: one that began at 1000 and ended at 1500 satisfies
    // completeSince(1000) but not completeSince(1001).
    if (complete && m_readingFromMs)
        m_completeFromMs = m_readingFromMs;
    // A cut read says the device's list changed or the link is unsure: no older list stands in.
    if (!complete)
        m_completeFromMs.reset();
    m_readingFromMs.reset();
}

bool CardList::completeSince(qint64 ms) const
{
    return m_completeFromMs && *m_completeFromMs >= ms;
}

void CardList::allowReadNow()
{
    // After a complete read the time stays, so a reconnect alone does not clear it.
    if (!complete())
        m_lastReadMs.reset();
}
