// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcscFault.h"

#include <winscard.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class PcscCancel;

// The work of a card reader's worker thread: establishes a PC/SC context, waits in
// SCardGetStatusChange over the watched readers and the special reader \\?PnP?\Notification,
// reads the UID of every card presented (GET DATA, FF CA 00 00 00; a card that has not answered
// within PcscReader::CardAnswerTimeoutMs is given up as not answering), and comes back after pcscd
// went away, with a growing pause between attempts. Runs until a stop is requested.
//
// A card counts once per presentation: left lying it is not read again; taken away and
// presented again it is. A card still lying on a reader after the context had to be
// established anew (pcscd restarted) is recognised by its UID and not counted twice.
class PcscWatcher
{
public:
    // Called on the worker thread.
    struct Events
    {
        std::function<void(const QStringList &readers)> ready;
        std::function<void(const QByteArray &uid, qint64 seenAtMs)> cardRead;
        std::function<void(PcscFault fault, const QString &detail)> fault;
    };

    // readerName: a reader's full name or its name without the trailing index numbers
    // ("ACS ACR122U PICC Interface" for "ACS ACR122U PICC Interface 00 00"); empty: all.
    PcscWatcher(const QString &readerName, Events events, PcscCancel &cancel);

    void run();

    // Whether a reader of that name is one the setting names.
    static bool isNamed(const QString &reader, const QString &readerName);

private:
    enum class Outcome { Stopped, ServiceLost };
    struct Reader
    {
        QString name;
        QByteArray nameBytes;
        DWORD state = SCARD_STATE_UNAWARE;
    };

    Outcome watch(SCARDCONTEXT context);
    // Lists the readers and takes in which appeared and which went; false when the service
    // was lost.
    bool updateReaders(SCARDCONTEXT context);
    void takeCard(Reader &reader, DWORD newState, qint64 seenAtMs, LONG *serviceError);
    void report(PcscFault fault, const QString &detail);
    void announceReady();

    QString m_readerName;
    Events m_events;
    PcscCancel &m_cancel;

    std::vector<Reader> m_readers;
    DWORD m_pnpState = SCARD_STATE_UNAWARE;
    // The UID of the card each reader has lying on it, counted already.
    QHash<QString, QByteArray> m_lying;
    std::optional<std::pair<PcscFault, QString>> m_lastFault;
    QStringList m_announced;
    bool m_waitingForReader = false;
};
