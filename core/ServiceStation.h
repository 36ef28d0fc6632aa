#pragma once

#include "ReconnectPause.h"
#include "Settings.h"
#include "StationJournal.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class JournalFeed;
class PunchTransfer;
class QTimer;
class TCZKEM;
struct EntryRecord;
struct JournalEntry;

// The station without a window: connects to the device at start and after every lost link (with
// a growing pause), polls it every second, looks each card up in the device's users and keeps
// its record in the journal, from where the delivery takes it to the database. Log lines go to
// the station's log at info level, failures that the window would show in a box at warning
// level (StationLog).
class ServiceStation : public QObject
{
    Q_OBJECT
public:
    // Opens the journal (throws JournalError when it cannot) and starts the delivery.
    explicit ServiceStation(const Settings &settings, QObject *parent = nullptr);
    // Tells the device what the journal kept and stops the delivery, leaving a record whose
    // insert is under way in the journal.
    ~ServiceStation() override;

    // Connects now; the rest follows from the timers.
    void start();
    // Leaves the event loop (code 0) once no call to the device is waiting.
    void stop();

    // For tests: connected to the device now.
    bool linked() const { return m_linked; }

private:
    void connectDevice();
    void poll();
    void onCard(qint32 cardNumber);
    void onLinkLost();
    void retryLater();
    void transferStoredPunches();
    std::optional<QString> cardHolder(const QString &cardText);
    void readUsers();
    bool cardListIsStale() const;
    void keepCardEvent(const std::optional<EntryRecord> &record);
    void onDeliveryFailed(const QString &message);
    void onDeliveryRestored();
    void onRefused(const JournalEntry &entry, const QString &message);
    template <typename Work> void guarded(Work &&work);
    void finishIfStopping();

    Settings m_settings;
    StationJournal m_journal;
    std::unique_ptr<JournalFeed> m_feed;
    QPointer<TCZKEM> m_device;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    ReconnectPause m_reconnectPause;
    bool m_linked = false;
    // A call to the device is waiting (a connect or a poll); a stop waits for it.
    int m_busy = 0;
    bool m_stopping = false;
    // The transfer of the device's punch log under way, if any.
    PunchTransfer *m_transfer = nullptr;
    // The link is down and that was logged: the next successful connect is logged again.
    bool m_linkDownLogged = false;
    bool m_journalFailing = false;
    bool m_deliveryFailing = false;
    QString m_lastDeliveryFailure;

    // The device's users by card-number text (the first user with a card wins), and when they
    // were read (invalid: never).
    QHash<QString, QString> m_cardHolders;
    QDateTime m_cardsReadAt;
};
