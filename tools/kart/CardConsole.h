// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class VirtualCard;

// The virtual card's console: reads commands from standard input, one a line, without
// blocking the event loop. The end of input only stops reading.
//   kart UID [kalsin] [yanitsiz]   birak   help   quit
class CardConsole : public QObject
{
    Q_OBJECT
public:
    explicit CardConsole(VirtualCard &card, QObject *parent = nullptr);

    void run(const QString &line);
    static void printHelp();

private:
    void present(const QStringList &words);

    VirtualCard &m_card;
};
