// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CardList.h"
#include "EntryRecord.h"
#include "IntakeRound.h"
#include "Journal.h"
#include "ReconnectPause.h"
#include "Settings.h"
#include "StationJournal.h"
#include "TCZKEM.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class JournalDelivery;
class JournalFeed;
class ReaderLink;
class StaffCards;
class MemData;
class PunchTransfer;
class QTimer;

// The station between the device and the personnel database, the same under the window and
// under the service: connects to the device (by hand, or by itself with a growing pause), polls
// it, looks each card up in the card list (read from the device's users when needed), keeps
// every read in the journal before the device may forget it, takes over the punches the device
// stored while no station took them, and runs the delivery of the kept records to the database.
// It reports through signals; the face shows them (the window in its log and boxes, the
// service in its log).
class Station : public QObject
{
    Q_OBJECT
public:
    static constexpr int MachineNumber = 0;
    static constexpr int DefaultDevicePort = 4370;
    // The poll's rhythm while the device is linked.
    static constexpr int PollMs = 1000;
    // A card not in the list reads the device's users again when they were read longer ago.
    static constexpr qint64 CardListFreshMs = 10'000;
    // A link lost after lasting this long was a working one: the next attempt comes after the
    // first pause again; one lost sooner makes the pause grow.
    static constexpr qint64 SteadyLinkMs = 60'000;
    // A long user list reports its progress every so many users.
    static constexpr int UserProgressStep = 1000;

    // When the station connects by itself: with OtomatikBaglan only (the window), or always
    // (the service).
    enum class Reconnect { AsSet, Always };

    // Opens and locks the journal (throws JournalError) and creates the delivery, which waits
    // for startDelivery(). cards: the card list looked up (rows typed into it count too);
    // deviceOwner: the owner of the device control, created at the first connect.
    Station(const Settings &settings, MemData &cards, QObject *deviceOwner, Reconnect reconnect,
            QObject *parent = nullptr);
    // Stops (see stop()) and closes the journal.
    ~Station() override;

    // One attempt to connect: "Cihaza Bağlandı" or "***** Cihaza Bağlanamadı *****". After a
    // connect the clock is checked and the punches the device stored are taken over.
    bool connectDevice();
    // Connects now and, until it succeeds, again with a growing pause; a device that stays away
    // is logged once.
    void connectAutomatically();
    // The device control said the link is lost.
    void linkLost();
    bool linked() const { return m_linked; }
    // How long until the next automatic attempt to connect; -1 when none is due.
    int reconnectRemainingMs() const;
    // The device control, once the first connect created it (none for a card reader).
    TCZKEM *device() const { return m_device; }
    // A network device keeps a punch log to take over ("Aktar"); a card reader does not.
    bool keepsStoredPunches() const { return m_reader == nullptr; }

    // The poll's timer: runs while the device is linked, stops when the link is lost.
    QTimer *pollTimer() const { return m_pollTimer; }
    // One tick: fetches the device's events, hands them out for at most the tick's budget and
    // keeps the reads of the tick in one journal commit. While the device holds more (a full
    // reply, a backlog), the next round follows as soon as the event loop has run.
    void poll();
    // A card event of the device (or a read without one): looked up and kept.
    void takeCard(qint32 cardNumber);
    // Reads every user of the device into the card list (an empty list: all of them; otherwise
    // those whose card the list lacks). False when the read was cut: the list stays "not read".
    bool readDeviceUsers();
    // "Aktar": the punches the device stored since the last transfer.
    void transferStoredPunches();

    // The delivery; lists wanted: the window's lists are closed (see JournalDelivery).
    void startDelivery(bool listsWanted);
    void listsOpened(bool listsStillWanted);
    const JournalDelivery *delivery() const;
    Journal &journal() { return *m_journal.journal; }
    int pendingCount() const { return m_pendingCount; }
    // The face showed the database's outage already (the window's boxes at its start).
    void setDeliveryFailing(bool failing) { m_deliveryFailing = failing; }

    // For a close: ends a call that waits for the device, tells the device what the journal
    // kept when it answers at once, stops the timers and the delivery. Nothing runs the event
    // loop or waits long after it; the rest waits for the next start.
    void stop();
    bool stopping() const { return m_stopping; }

signals:
    // Lines for the log, each also written to the station's log in its category: one line, or
    // those of one poll's reads together, separated by '\n'.
    void logged(const QString &lines);
    // A failure the window shows in a box (also written to the station's log as a warning).
    void failed(const QString &message);
    void linkChanged(bool linked);
    // The next automatic attempt to connect comes in pauseMs.
    void reconnectScheduled(int pauseMs);
    // Live reads' records were kept (with their journal ids), before the database has them: all
    // the records of one poll in one signal.
    void recordsKept(const QList<JournalEntry> &entries);
    // Records taken over from the device's punch log were kept.
    void transferKept(const QList<JournalEntry> &entries);
    void pendingCountChanged(int count);
    // The users' read: fetched so far, then stored of total; done when it ends.
    void usersFetched(int count);
    void usersStored(int stored, int total);
    void usersDone();
    // The transfer's share of the punch log read, then done.
    void transferProgressed(int percent);
    void transferDone();
    // The delivery's reports, after the station has counted and logged them.
    void delivered(const JournalEntry &entry, bool alreadyStored);
    void refused(const JournalEntry &entry, const QString &message);
    void deliveryRestored();
    // The database answers while the window's lists are closed.
    void listsReachable();

private:
    TCZKEM &deviceControl();
    void startReader();
    void onReaderLink(bool up);
    void setLinked(bool linked);
    void tick();
    void takeReaderCard(const QString &cardText, qint64 seenAtMs);
    bool connectOnce();
    void afterConnect();
    void checkDeviceClock();
    void noteTransferStop(const PunchTransfer &transfer, bool complete);
    void scheduleReconnect();
    void logConnectCause(bool always);
    // The holder of a card, or that nobody holds it (decided), or neither yet.
    struct Holder
    {
        std::optional<QString> name = {};
        bool decided = true;
    };
    Holder holderOf(const QString &cardText, qint64 arrivedMs);
    bool readUsers(bool onlyNew);
    bool linkLostDuringEvent() const;
    void noteArrivals();
    qint64 arrivalOf(const QString &cardText);
    void logNobodysCard(const QString &cardText);
    // Recorded: the read becomes a record (its card is known).
    qint64 readTimeOf(const DeviceProtocol::DeviceEvent &event, const QString &cardText,
                      bool recorded);
    void keepCardEvent(Journal::KeptRead read);
    void keepRound();
    // reads: the undecided ones get their journal ids in place.
    void keepReads(QList<Journal::KeptRead> reads, bool ofDevice);
    void noteRecordsKept(const QList<JournalEntry> &kept);
    void decideUndecided();
    void decideLater();
    bool listCompleteSince(qint64 ms) const;
    bool mayReadListAgain() const;
    // 0 when a list last read then may be read again now, else how long until it may.
    static qint64 msUntilListReadable(std::optional<qint64> lastReadMs, qint64 nowMs);
    // Who met the journal's trouble: the station keeping reads, or the delivery.
    enum JournalUser { Keeping = 1, Delivering = 2 };
    void noteJournalFailure(JournalUser user, const QString &message);
    void noteJournalWorks(JournalUser user);
    bool runTransfer(bool onRequest);
    void onTransferKept(const QList<JournalEntry> &entries);
    void createDelivery();
    void onDelivered(const JournalEntry &entry, bool alreadyStored);
    void onRefused(const JournalEntry &entry, const QString &message);
    void onDeliveryFailed(const QString &message);
    void onDeliveryJournalFailed(const QString &message);
    void onDeliveryRestored();
    void setPendingCount(int count);
    // How a line stands in the station's log: information, a warning (a device out of reach, a
    // lost link, something left undone that is tried again) or a failure.
    enum class Level { Info, Warning, Failure };
    void log(const QLoggingCategory &category, const QString &line, Level level = Level::Info);
    void showRoundLog();
    // A failure in the station's log and in the window's box.
    void fail(const QLoggingCategory &category, const QString &message);
    // The window's box alone, for a failure whose line (with the message) is logged already.
    void showFailure(const QString &message);

    Settings m_settings;
    Reconnect m_reconnect;
    QObject *m_deviceOwner;
    StationJournal m_journal;
    std::unique_ptr<JournalFeed> m_feed;
    CardList m_cards;
    QPointer<TCZKEM> m_device;
    // The contactless reader instead of a device ([Cihaz] Tur=PCSC); its card holders are the
    // staff list's, read at the start and again, at most every CardListFreshMs, for a card not
    // found.
    ReaderLink *m_reader = nullptr;
    StaffCards *m_staffCards = nullptr;
    QTimer *m_decideTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_pollTimer = nullptr;
    ReconnectPause m_reconnectPause;
    bool m_linked = false;
    bool m_stopping = false;
    // A connect, a poll or a transfer waits for the device; none starts beside another.
    bool m_busy = false;
    // The automatic connects failed and that was logged: logged again once connected.
    bool m_linkDownLogged = false;
    // Why the last attempt to connect failed, until it is logged; the cause logged in this
    // outage.
    std::optional<QString> m_connectCause;
    QString m_loggedCause;
    QElapsedTimer m_linkedSince;
    PunchTransfer *m_transfer = nullptr;
    int m_pendingCount = 0;
    bool m_deliveryFailing = false;
    QString m_lastDeliveryFailure;
    // The JournalUsers that found the journal failing; logged when the first does and when
    // none does any more.
    int m_journalTrouble = 0;
    QString m_transferStopSaid;
    // A cut read of the device's users was logged; logged again after one that worked.
    bool m_usersFailureLogged = false;
    // The reads on their way into the journal: their arrivals, the poll's round, the undecided.
    IntakeRound m_intake;
    std::optional<IntakeRound::EventKey> currentEventKey() const;
    // A poll hands its reads out (their log lines are shown together at its end).
    bool m_inRound = false;
    QStringList m_roundLog;
};
