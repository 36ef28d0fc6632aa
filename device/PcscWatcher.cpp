// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscWatcher.h"

#include "PcscCancel.h"
#include "PcscReader.h"
#include "ReconnectPause.h"

#include <pcsclite.h>

#include <QDateTime>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// Follows card readers through PC/SC in nested loops. run() establishes a context and hands it to
// watch(), which lists the readers with updateReaders(), blocks until a state changes and gives
// each changed reader to takeCard(). The state kept per reader is passed back into the next wait,
// so it decides what counts as a change. Losing the service clears that state but not m_lying, by
// which a card still in place is recognised afterwards. Only the exchange with the card runs on
// another thread; events are raised on the thread that called run().
constexpr char PnpReader[] = "\\\\?PnP?\\Notification";
// After an unexpected failure of the wait, before listing the readers again.
constexpr int FailurePauseMs = 1000;

// Decides the way back from a failure: these codes end the watch and make run() establish a new
// context, while others are retried on the context at hand. An invalid handle belongs here because
// a context does not outlive the pcscd that issued it.
bool isServiceError(LONG rv)
{
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_F_COMM_ERROR ||
           rv == SCARD_E_INVALID_HANDLE;
}

QString errorText(LONG rv)
{
    return QString::fromLatin1(pcsc_stringify_error(rv));
}

QString hexOf(const BYTE *bytes, DWORD length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), int(length)).toHex(' ').toUpper());
}

// The reader names of the context, or the failure.
QStringList listReaders(SCARDCONTEXT context, LONG *rv)
{
    // With SCARD_AUTOALLOCATE the library allocates the list and stores its address in names,
    // hence the cast of a pointer to a pointer; it must go back through SCardFreeMemory.
    DWORD length = SCARD_AUTOALLOCATE;
    LPSTR names = nullptr;
    *rv = SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(&names), &length);
    // Having no reader is a normal state here, so it becomes an empty list with success and
    // updateReaders() decides what to say.
    if (*rv == SCARD_E_NO_READERS_AVAILABLE) {
        *rv = SCARD_S_SUCCESS;
        return {};
    }
    if (*rv != SCARD_S_SUCCESS)
        return {};
    QStringList readers;
    // The names lie one after another, each ended by a zero byte, and an empty name ends the list.
    for (const char *name = names; *name != '\0'; name += qstrlen(name) + 1)
        readers.append(QString::fromUtf8(name));
    SCardFreeMemory(context, names);
    return readers;
}

struct UidRead
{
    LONG rv = SCARD_S_SUCCESS;
    QByteArray uid;
    QString problem; // Turkish, for the log; empty when the UID was read
};

// GET DATA (FF CA 00 00 00): the UID followed by 90 00.
UidRead readUid(SCARDCONTEXT context, const QByteArray &reader)
{
    UidRead read;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Shared access leaves other programs able to use the card; either protocol is accepted, and
    // the one agreed on selects the header for SCardTransmit below.
    read.rv = SCardConnect(context, reader.constData(), SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (read.rv != SCARD_S_SUCCESS) {
        read.problem = QStringLiteral("kartla bağlantı kurulamadı (%1)").arg(errorText(read.rv));
        return read;
    }
    static constexpr std::array<BYTE, 5> GetData{0xFF, 0xCA, 0x00, 0x00, 0x00};
    // Room for the longest short answer: 256 data bytes and the two status bytes.
    std::array<BYTE, 258> response{};
    DWORD length = response.size();
    read.rv = SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                            GetData.data(), GetData.size(), nullptr, response.data(), &length);
    // Disconnected before the answer is judged, so every path below leaves the handle closed. The
    // card is left as it is, without a reset.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (read.rv != SCARD_S_SUCCESS) {
        read.problem =
            QStringLiteral("kart GET DATA komutuna yanıt vermedi (%1)").arg(errorText(read.rv));
    } else if (length == 0) {
        read.problem = QStringLiteral("kart yanıt vermiyor (GET DATA komutuna boş yanıt)");
    } else if (length < 2 || response[length - 2] != 0x90 || response[length - 1] != 0x00) {
        read.problem = QStringLiteral("kart GET DATA komutunu geri çevirdi (%1)")
                           .arg(hexOf(response.data(), length));
    } else if (length == 2) {
        read.problem = QStringLiteral("kart GET DATA komutuna boş UID verdi");
    } else {
        // The status bytes are cut off: 04 A1 B2 C3 90 00 has length 6 and gives the four-byte UID
        // 04 A1 B2 C3.
        read.uid = QByteArray(reinterpret_cast<const char *>(response.data()), int(length - 2));
    }
    return read;
}

// The UID, read on a thread and a context of its own: a card that never answers holds
// SCardTransmit (and pcscd's reader) until it is taken away, and the watch must go on meanwhile.
// None after timeoutMs; the thread then ends by itself once the card is gone.
std::optional<UidRead> readUidWithin(const QByteArray &reader, int timeoutMs)
{
    // Shared between this call and the thread, so the task and its result outlive a caller that
    // gave up waiting. The reader's name is captured by value for the same reason.
    auto task = std::make_shared<std::packaged_task<UidRead()>>([reader] {
        UidRead read;
        SCARDCONTEXT context = 0;
        read.rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (read.rv != SCARD_S_SUCCESS) {
            read.problem =
                QStringLiteral("kartla bağlantı kurulamadı (%1)").arg(errorText(read.rv));
            return read;
        }
        read = readUid(context, reader);
        SCardReleaseContext(context);
        return read;
    });
    std::future<UidRead> result = task->get_future();
    // Detached because joining would wait for the very card the time-out is meant to escape.
    // Dropping the future of a packaged_task does not block either, unlike one from std::async.
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

// Trimming makes a setting of blanks count as empty, which means every reader. The cancel object
// is held by reference and must outlive the watcher.
PcscWatcher::PcscWatcher(const QString &readerName, Events events, PcscCancel &cancel)
    : m_readerName(readerName.trimmed()), m_events(std::move(events)), m_cancel(cancel)
{}

bool PcscWatcher::isNamed(const QString &reader, const QString &readerName)
{
    if (readerName.isEmpty() || reader == readerName)
        return true;
    // pcscd ends each name with the reader's and the slot's index ("... 00 00"), which change
    // with the order readers are plugged in; the setting may leave them out.
    if (!reader.startsWith(readerName + QLatin1Char(' ')))
        return false;
    // For "ACS ACR122U PICC Interface 00 00" and a setting without the numbers, the rest is " 00
    // 00" and matches. With the setting "ACS ACR122U" the rest is " PICC Interface 00 00" and
    // fails at the P.
    const QString rest = reader.mid(readerName.size());
    for (const QChar c : rest) {
        if (c != QLatin1Char(' ') && !c.isDigit())
            return false;
    }
    return true;
}

void PcscWatcher::run()
{
    ReconnectPause pause;
    while (!m_cancel.requested()) {
        SCARDCONTEXT context = 0;
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (rv != SCARD_S_SUCCESS) {
            if (rv == SCARD_E_NO_SERVICE)
                report(PcscFault::NoService, {});
            else
                report(PcscFault::Failure, errorText(rv));
            if (!m_cancel.pause(pause.next()))
                return;
            continue;
        }
        // A stop may come between the loop's test and this point. The context is then not handed
        // over, so it is released here.
        if (!m_cancel.setContext(context)) {
            SCardReleaseContext(context);
            return;
        }
        // The service answered, so the next failure starts again from the one-second pause.
        pause.reset();
        const Outcome outcome = watch(context);
        // Must come before the release, so that a stop requested from another thread does not
        // cancel a context that is gone.
        m_cancel.clearContext();
        SCardReleaseContext(context);
        if (outcome == Outcome::Stopped)
            return;
        report(PcscFault::ServiceLost, {});
        // pcscd may be back already (a restart): try again at once, then with the pause.
        m_readers.clear();
        m_pnpState = SCARD_STATE_UNAWARE;
        // Forgetting the announced names makes announceReady() speak again even when the same
        // readers come back.
        m_announced.clear();
        m_waitingForReader = false;
    }
}

PcscWatcher::Outcome PcscWatcher::watch(SCARDCONTEXT context)
{
    for (;;) {
        if (!updateReaders(context))
            return m_cancel.requested() ? Outcome::Stopped : Outcome::ServiceLost;
        // One entry more than there are readers, for the notification reader at the end. The
        // entries point into the name bytes of m_readers, so that vector may change only after the
        // inner loop is left.
        std::vector<SCARD_READERSTATE> states(m_readers.size() + 1);
        for (size_t i = 0; i < m_readers.size(); ++i) {
            states[i].szReader = m_readers[i].nameBytes.constData();
            states[i].dwCurrentState = m_readers[i].state;
        }
        states.back().szReader = PnpReader;
        states.back().dwCurrentState = m_pnpState;

        bool relist = false;
        while (!relist) {
            const LONG rv = SCardGetStatusChange(context, INFINITE, states.data(), states.size());
            // Taken right after the wait, since reading the UID can take up to the card time-out
            // and would make the card seem later.
            const qint64 seenAtMs = QDateTime::currentMSecsSinceEpoch();
            if (m_cancel.requested())
                return Outcome::Stopped;
            if (rv == SCARD_E_TIMEOUT || rv == SCARD_E_CANCELLED)
                continue;
            if (isServiceError(rv))
                return Outcome::ServiceLost;
            // A reader vanished between listing and waiting; leaving the inner loop lists them
            // anew.
            if (rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_READER_UNAVAILABLE)
                break;
            if (rv != SCARD_S_SUCCESS) {
                report(PcscFault::Failure, errorText(rv));
                if (!m_cancel.pause(FailurePauseMs))
                    return Outcome::Stopped;
                break;
            }
            const DWORD pnp = states.back().dwEventState;
            // Only marks the list as stale: the readers below are still gone through, so a card
            // reported by the same wait is not missed.
            if (pnp & SCARD_STATE_CHANGED)
                relist = true;
            m_pnpState = pnp & ~SCARD_STATE_CHANGED;
            states.back().dwCurrentState = m_pnpState;
            for (size_t i = 0; i < m_readers.size(); ++i) {
                const DWORD event = states[i].dwEventState;
                if (!(event & SCARD_STATE_CHANGED))
                    continue;
                // The reader is gone or unusable. Its state is left alone, and the new listing
                // settles whether it is dropped.
                if (event & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) {
                    relist = true;
                    continue;
                }
                LONG serviceError = SCARD_S_SUCCESS;
                takeCard(m_readers[i], event & ~SCARD_STATE_CHANGED, seenAtMs, &serviceError);
                if (serviceError != SCARD_S_SUCCESS)
                    return Outcome::ServiceLost;
                states[i].dwCurrentState = m_readers[i].state;
            }
        }
    }
}

bool PcscWatcher::updateReaders(SCARDCONTEXT context)
{
    LONG rv = SCARD_S_SUCCESS;
    const QStringList present = listReaders(context, &rv);
    if (rv != SCARD_S_SUCCESS) {
        if (isServiceError(rv))
            return false;
        report(PcscFault::Failure, errorText(rv));
        // The old readers are kept for another try. A stop during the pause also returns false,
        // which watch() tells from a lost service by asking requested().
        return m_cancel.pause(FailurePauseMs);
    }
    // Readers still present keep their state, so a card lying on one is not taken for new when
    // another reader is plugged in.
    std::vector<Reader> kept;
    for (Reader &reader : m_readers) {
        if (present.contains(reader.name)) {
            kept.push_back(std::move(reader));
        } else {
            m_lying.remove(reader.name);
            report(PcscFault::ReaderRemoved, reader.name);
            m_waitingForReader = true; // said already: no "no reader" after it
        }
    }
    for (const QString &name : present) {
        const bool known = std::any_of(kept.cbegin(), kept.cend(), [&name](const Reader &reader) {
            return reader.name == name;
        });
        // The unaware state makes the next wait return at once with the actual one, so a card
        // already lying on a new reader is read too.
        if (!known && isNamed(name, m_readerName))
            kept.push_back(Reader{name, name.toUtf8(), SCARD_STATE_UNAWARE});
    }
    m_readers = std::move(kept);
    if (m_readers.empty()) {
        if (!m_waitingForReader) {
            if (m_readerName.isEmpty())
                report(PcscFault::NoReader, {});
            else
                report(PcscFault::ReaderMissing, m_readerName);
        }
        m_waitingForReader = true;
        m_announced.clear();
        return true;
    }
    m_waitingForReader = false;
    announceReady();
    return true;
}

void PcscWatcher::takeCard(Reader &reader, DWORD newState, qint64 seenAtMs, LONG *serviceError)
{
    const DWORD oldState = reader.state;
    // Stored before anything can fail, so a card that could not be read is not tried again until
    // it is presented anew.
    reader.state = newState;
    if (!(newState & SCARD_STATE_PRESENT)) {
        m_lying.remove(reader.name);
        return;
    }
    // The upper 16 bits count the card events of the reader: a change while a card stays
    // present means it was taken away and presented again between two waits.
    const bool wasPresent = oldState & SCARD_STATE_PRESENT;
    // From 0x00030020 to 0x00030120 the count stays 3 and only the in-use bit changed, which is
    // the same card; 0x00040020 would be a new presentation.
    const bool sameCard = wasPresent && (oldState >> 16) == (newState >> 16);
    if (sameCard)
        return;
    if (wasPresent)
        m_lying.remove(reader.name);
    if (newState & SCARD_STATE_MUTE) {
        // Sent directly and not through report(), which would swallow the same text for the next
        // unreadable card.
        m_events.fault(PcscFault::CardUnreadable,
                       QStringLiteral("%1: kart yanıt vermiyor").arg(reader.name));
        return;
    }
    const std::optional<UidRead> answered =
        readUidWithin(reader.nameBytes, PcscReader::CardAnswerTimeoutMs);
    if (!answered) {
        m_events.fault(PcscFault::CardUnreadable,
                       QStringLiteral("%1: kart %2 sn içinde yanıt vermiyor")
                           .arg(reader.name)
                           .arg(PcscReader::CardAnswerTimeoutMs / 1000));
        return;
    }
    const UidRead &read = *answered;
    // Not the card's fault: watch() ends on it, and the card is read again under the new context
    // because the reader's state is cleared.
    if (isServiceError(read.rv)) {
        *serviceError = read.rv;
        return;
    }
    if (!read.problem.isEmpty()) {
        m_events.fault(PcscFault::CardUnreadable,
                       QStringLiteral("%1: %2").arg(reader.name, read.problem));
        return;
    }
    const auto lying = m_lying.constFind(reader.name);
    if (lying != m_lying.cend() && *lying == read.uid)
        return; // still lying there since before pcscd was restarted
    m_lying.insert(reader.name, read.uid);
    m_events.cardRead(read.uid, seenAtMs);
}

void PcscWatcher::report(PcscFault fault, const QString &detail)
{
    // Only the latest fault is compared, so pcscd staying away over many attempts is said once.
    const std::pair<PcscFault, QString> said{fault, detail};
    if (m_lastFault == said)
        return;
    m_lastFault = said;
    m_events.fault(fault, detail);
}

void PcscWatcher::announceReady()
{
    QStringList names;
    for (const Reader &reader : m_readers)
        names.append(reader.name);
    if (names == m_announced)
        return;
    m_announced = names;
    // Readers are back, so the same fault happening later is news and must be reported again.
    m_lastFault.reset();
    m_events.ready(names);
}
