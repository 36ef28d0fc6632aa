// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private pcscd with the virtual reader of vsmartcard-vpcd, and the virtual card tool
// (kapikarti-kart) to present cards on it, for one test.
//
// pcscd has a fixed socket, /run/pcscd/pcscd.comm. To leave a pcscd of the system alone, the
// test's pcscd runs in a mount namespace of its own (unshare, as root) where a private folder
// is mounted on /run/pcscd; the test process reaches its socket through PCSCLITE_CSOCK_NAME,
// which libpcsclite reads once per process: every test bed of a process uses the same folder.
// Its reader configuration is a private folder too (pcscd --config), with the virtual reader
// on a free port (vpcd listens on it and the next).
//
// The card tool is $KAPIKARTI_CARD_TOOL, or tools/kart/kapikarti-kart of the same build tree.
class PcscTestBed
{
public:
    static constexpr int DefaultWaitMs = 15000;

    // Why pcscd and the virtual reader cannot run here at all (not root, not installed); empty
    // when they can.
    static QString whyNot();

    // Starts pcscd and waits until it lists the virtual reader, then starts the card tool.
    PcscTestBed();
    ~PcscTestBed();
    PcscTestBed(const PcscTestBed &) = delete;
    PcscTestBed &operator=(const PcscTestBed &) = delete;

    // Empty when both run; otherwise what went wrong, with pcscd's output.
    QString startError() const { return m_startError; }
    // The virtual reader the card tool presents cards on.
    static QString readerName() { return QStringLiteral("Virtual PCD 00 00"); }
    quint16 port() const { return m_port; }

    // One console command of the card tool, such as "kart 04A1B2C3".
    void send(const QString &command);
    // The next output line of the card tool that starts with prefix (after the line the
    // previous wait returned); empty after timeoutMs.
    QString waitForLine(const QString &prefix, int timeoutMs = DefaultWaitMs);
    QStringList cardLines() const { return m_cardLines; }
    // Waits until pcscd reports no card on the virtual reader: vpcd notices a card taken away
    // only at its next poll, and a case must not begin with the last case's card.
    bool waitForNoCard(int timeoutMs = DefaultWaitMs);

    // With the virtual reader, or with no reader at all (an empty reader configuration).
    enum class Readers { Virtual, None };

    // Stops pcscd (SIGTERM) and waits for its end; starts it again in the same folders and
    // waits until it lists the virtual reader (or answers, without readers); a pcscd running
    // with the other readers is restarted. False on failure, with startError() saying why.
    bool stopService();
    bool startService(Readers readers = Readers::Virtual);
    // What pcscd printed so far.
    QString serviceOutput();

    static QString program();

private:
    bool startCardTool();
    bool waitForService(Readers readers, int timeoutMs);
    void collectCardOutput();

    QTemporaryDir m_configDir;
    QTemporaryDir m_noReaderDir;
    QProcess m_pcscd;
    QProcess m_cardTool;
    QStringList m_cardLines;
    QByteArray m_partial;
    qsizetype m_nextLine = 0;
    quint16 m_port = 0;
    Readers m_readers = Readers::Virtual;
    QString m_startError;
    QString m_serviceOutput;
};
