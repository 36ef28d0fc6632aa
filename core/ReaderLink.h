// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcscCardNumbers.h"
#include "PcscFault.h"
#include "Settings.h"

#include <QObject>

class PcscReader;

// The station's contactless card reader ([Cihaz] Tur=PCSC): watches the reader named in the
// settings on a thread of its own and tells the station, in its own terms, when the reader is
// up or down and which card number was read when. It tries again by itself after every fault.
class ReaderLink : public QObject
{
    Q_OBJECT
public:
    explicit ReaderLink(const Settings &settings, QObject *parent = nullptr);
    ~ReaderLink() override;

    void start();
    void stop();
    bool running() const;

signals:
    void logged(const QString &line);
    void linkChanged(bool up);
    // The card number and the station's clock when the card was seen.
    void cardRead(const QString &cardText, qint64 seenAtMs);

private:
    void onReady(const QStringList &readers);
    void onFault(PcscFault fault, const QString &detail);
    void onCard(const QByteArray &uid, qint64 seenAtMs);

    QString m_readerName;
    PcscCardNumbers m_numbers;
    PcscReader *m_reader;
    bool m_up = false;
    bool m_clockSaid = false;
};
