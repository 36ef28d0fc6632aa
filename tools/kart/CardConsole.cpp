// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardConsole.h"

#include "InputLines.h"
#include "Output.h"
#include "VirtualCard.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <utility>

namespace {

// UIDs are 4, 7 or 10 bytes; up to 16 lets a test try numbers too long for the station.
constexpr int MaxUidBytes = 16;

} // namespace

// The console keeps only a reference to the card, so the card must outlive it. Each input line
// goes to run(), which can also be called directly with a line of text.
CardConsole::CardConsole(VirtualCard &card, QObject *parent) : QObject(parent), m_card(card)
{
    new InputLines([this](const QString &line) { run(line); }, this);
}

void CardConsole::run(const QString &line)
{
    // Runs of blanks collapse and the ends are trimmed, so a blank line gives no words and is
    // ignored, and words.front() is sure to exist below.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    // Only the comparison ignores case; the error for an unknown command repeats the word as it
    // was typed.
    const QString command = words.front().toLower();
    if (command == QLatin1String("kart")) {
        present(words);
    } else if (command == QLatin1String("birak")) {
        if (!m_card.isPresent())
            Output::error(QStringLiteral("no card on the reader"));
        m_card.takeAway();
    } else if (command == QLatin1String("help")) {
        printHelp();
    } else if (command == QLatin1String("quit")) {
        // Closing the connection before the event loop ends also prints the card's removed line.
        m_card.takeAway();
        QCoreApplication::quit();
    } else {
        Output::error(QStringLiteral("unknown command %1; type help").arg(words.front()));
    }
}

// Checks the whole command before touching the card: a bad UID or an unknown word returns early
// and leaves a card already on the reader where it is.
void CardConsole::present(const QStringList &words)
{
    // Whole bytes only: 04A1B2C3 passes, 04A1B fails with its odd fifth digit. The check has to
    // come first because QByteArray::fromHex skips invalid characters silently instead of failing.
    // The length limit counts digits, two a byte, so 32 at most.
    static const QRegularExpression hexPairs(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (words.size() < 2 || !hexPairs.match(words[1]).hasMatch() ||
        words[1].size() > 2 * MaxUidBytes) {
        Output::error(QStringLiteral("kart wants a UID of 1 to %1 bytes in hexadecimal, such as "
                                     "kart 04A1B2C3")
                          .arg(MaxUidBytes));
        return;
    }
    VirtualCard::Stay stay = VirtualCard::Stay::Moment;
    VirtualCard::GetData getData = VirtualCard::GetData::Answers;
    // The words may come in either order. kalsin sets the stay apart from the other two, which
    // share getData, so the later of yanitsiz and sessiz wins.
    for (const QString &word : words.mid(2)) {
        if (word.toLower() == QLatin1String("kalsin")) {
            stay = VirtualCard::Stay::UntilTakenAway;
        } else if (word.toLower() == QLatin1String("yanitsiz")) {
            getData = VirtualCard::GetData::Refuses;
        } else if (word.toLower() == QLatin1String("sessiz")) {
            getData = VirtualCard::GetData::Mute;
        } else {
            Output::error(
                QStringLiteral("kart: unknown word %1 (kalsin, yanitsiz or sessiz)").arg(word));
            return;
        }
    }
    m_card.present(QByteArray::fromHex(words[1].toLatin1()), stay, getData);
}

void CardConsole::printHelp()
{
    Output::line(QStringLiteral(
        "kart UID             present the card UID (hexadecimal, such as 04A1B2C3) for a "
        "moment\n"
        "kart UID kalsin      present it and leave it lying on the reader until birak\n"
        "kart UID yanitsiz    a card that refuses GET DATA (6A 81); kalsin may follow\n"
        "kart UID sessiz      a card that never answers a command; kalsin may follow\n"
        "birak                take the card away\n"
        "help                 this list\n"
        "quit                 take the card away and end"));
}
