// SPDX-License-Identifier: GPL-3.0-or-later
#include "PunchTransfer.h"

#include "CardNumber.h"
#include "Journal.h"
#include "TCZKEM.h"

#include "DeviceClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <limits>

using namespace DeviceProtocol;

namespace {

// Punches kept in one journal transaction, between two turns of the event loop.
constexpr qsizetype ChunkPunches = 200;

// Groups the digits the Turkish way: 100000 becomes "100.000".
QString turkish(qint64 number)
{
    return QLocale(QLocale::Turkish).toString(number);
}

} // namespace

PunchTransfer::PunchTransfer(TCZKEM &device, int machineNumber, Journal &journal,
                             CardHolder cardHolder, QObject *parent)
    : QObject(parent), m_device(device), m_machineNumber(machineNumber), m_journal(journal),
      m_cardHolder(std::move(cardHolder))
{}

// Asks for two pages before anything is kept: one to learn the log's id, one from the position the
// journal holds for that log. From then on reached is both the last position kept and the point
// after which the next page is read.
bool PunchTransfer::run()
{
    StoredPunchesPage page;
    // A page from beyond the end is empty and names the log, whose position the journal keeps.
    if (!readPage(std::numeric_limits<quint64>::max(), page))
        return false;
    const quint64 start = m_journal.transferredUpTo(page.logId);
    if (!readPage(start, page))
        return false;
    quint64 reached = start;
    while (keepPage(page, start, reached) && page.more) {
        // Tested between pages only, so a run may pass the limit by part of a page: with a limit
        // of 100000 and 99900 punches read, the next page is still taken whole. A last page, with
        // no more to come, ends the loop without setting the stop.
        if (m_punchesRead >= m_limits.punchesPerRun) {
            m_stop = Stop::PunchLimit;
            break;
        }
        if (m_betweenPages)
            m_betweenPages();
        // Tested after the callback, which may itself have led to stop(). A stop that comes while
        // the page is awaited is seen later, in keepPage after its first chunk, or below when the
        // page is empty.
        if (m_stopRequested || !readPage(reached, page))
            return false;
    }
    // A full journal ends the run as a success even if a stop was asked for, and leaves before
    // forgetOldReads(). A run ended by the punch limit does reach that call.
    if (m_stop == Stop::JournalFull)
        return true;
    if (m_stopRequested)
        return false;
    m_journal.forgetOldReads();
    return true;
}

// Positions are at most MaxPunchPosition (the link refuses more), so the progress cannot
// overflow. False when the transfer ends here (a stop, or the journal full).
bool PunchTransfer::keepPage(const StoredPunchesPage &page, quint64 start, quint64 &reached)
{
    m_punchesRead += page.punches.size();
    // A page of 450 punches is kept as 200, 200 and 50. An empty page skips the loop and returns
    // true, so chunk.back() and the division below are never reached without a punch.
    for (qsizetype first = 0; first < page.punches.size(); first += ChunkPunches) {
        if (journalFull()) {
            m_stop = Stop::JournalFull;
            return false;
        }
        const QList<StoredPunch> chunk = page.punches.mid(first, ChunkPunches);
        reached = chunk.back().position;
        keep(page.logId, reached, chunk);
        const quint64 total = page.lastPosition - start;
        // Percent of this run's share of the log, not of the whole: from start 1000 to last
        // position 3000, reaching 1500 gives 500 * 100 / 2000 = 25.
        emit progressed(int((reached - start) * 100 / total));
        // The window repaints between chunks; input waits until the transfer is done.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // stop() may have been called from the events just processed. The chunk is already in the
        // journal by then, so nothing of it is lost.
        if (m_stopRequested)
            return false;
    }
    return true;
}

bool PunchTransfer::journalFull() const
{
    return QFileInfo(m_journal.path()).size() + m_journal.walSize() >= m_limits.journalBytes;
}

bool PunchTransfer::readPage(quint64 afterPosition, StoredPunchesPage &page)
{
    if (m_device.ReadStoredPunches(m_machineNumber, afterPosition, page))
        return true;
    // A failed read with the link still up counts as a refusal; with the link down it is a lost
    // connection. run() returns false for both, and refused() tells them apart.
    m_refused = m_device.isLinked();
    return false;
}

void PunchTransfer::keep(quint64 logId, quint64 position, const QList<StoredPunch> &punches)
{
    // The position is that of the chunk's last punch, even when recordsOf() left that punch out,
    // so skipped punches do not hold the transfer back.
    const Journal::Transferred transferred =
        m_journal.keepTransferred(logId, position, recordsOf(punches));
    m_summary.recorded += int(transferred.entries.size());
    m_summary.alreadyRecorded += transferred.alreadyRecorded;
    if (!transferred.entries.isEmpty())
        emit kept(transferred.entries);
}

QList<EntryRecord> PunchTransfer::recordsOf(const QList<StoredPunch> &punches)
{
    QList<EntryRecord> records;
    records.reserve(punches.size());
    for (const StoredPunch &punch : punches) {
        // The time is checked before the card, so a punch with a bad time and an unknown card
        // counts once, under invalidTimes.
        if (!DeviceClock::holds(punch.deviceTimeMs)) {
            ++m_summary.invalidTimes;
            continue;
        }
        const QString cardText = cardNumberText(punch.cardNumber);
        const std::optional<QString> name = m_cardHolder(cardText);
        // Only a missing name means an unknown card; a holder whose name is an empty string is
        // still recorded.
        if (!name) {
            ++m_summary.unknownCards;
            continue;
        }
        records.append(EntryRecord::fromRead(*name, cardText, punch.deviceTimeMs));
    }
    return records;
}

QString PunchTransfer::summaryLine(const Summary &summary)
{
    return QStringLiteral("Aktarıldı: %1 kayıt, %2 tanınmayan kart, %3 zaten kayıtlı")
        .arg(summary.recorded)
        .arg(summary.unknownCards)
        .arg(summary.alreadyRecorded);
}

QString PunchTransfer::stopLine() const
{
    switch (m_stop) {
    case Stop::PunchLimit:
        return QStringLiteral("***** Aktarım %1 okumada durdu: bir aktarımda en çok bu kadarı "
                              "alınır; kalanlar bir sonraki aktarımda alınacak *****")
            .arg(turkish(m_limits.punchesPerRun));
    case Stop::JournalFull:
        return QStringLiteral("***** Aktarım durdu: istasyonun günlüğü %1 MiB sınırına ulaştı; "
                              "veritabanına yazılmayı bekleyen kayıtlar yazılınca yeniden "
                              "\"Aktar\" deyin *****")
            .arg(turkish(m_limits.journalBytes / (1024 * 1024)));
    case Stop::None:
        break;
    }
    return {};
}

QString PunchTransfer::invalidTimesLine(int count)
{
    return QStringLiteral("***** %1 okumanın cihaz saati geçersiz (2000-2099 aralığının dışında): "
                          "kaydedilmedi; cihazın saatini ayarlayın *****")
        .arg(turkish(count));
}
