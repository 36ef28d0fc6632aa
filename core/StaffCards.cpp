// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaffCards.h"

#include "CardList.h"

#include <QSet>

// Runs one staff read at a time and merges its rows into the card list. read() notes when the read
// began, and take() makes that moment the completeness mark only if the read worked.
StaffCards::StaffCards(const QString &connectionString, CardList &cards, QObject *parent)
    : QObject(parent), m_cards(cards),
      m_read(new StaffRead(connectionString, QStringLiteral("tKartlarOkuyucu"), this))
{
    connect(m_read, &StaffRead::finished, this, &StaffCards::take);
}

void StaffCards::read(qint64 startedMs)
{
    if (reading())
        return;
    m_readMs = startedMs;
    m_read->start();
}

void StaffCards::take(const StaffRead::Outcome &outcome)
{
    if (outcome.failure) {
        if (std::exchange(m_failure, *outcome.failure) != *outcome.failure)
            emit failed(
                QStringLiteral("***** Personel listesi okunamadı: %1 *****").arg(*outcome.failure));
    } else {
        QSet<QString> known = m_cards.cards();
        for (const StaffDataSet::Row &row : outcome.rows) {
            // known grows with the rows, so a number that comes twice in one read is added once,
            // under its first name.
            if (!known.contains(row.pdksNo)) {
                known.insert(row.pdksNo);
                m_cards.add(row.adSoyad, row.pdksNo);
            }
        }
        m_failure.clear();
        m_completeFromMs = m_readMs;
    }
    emit readEnded();
}
