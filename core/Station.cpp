// SPDX-License-Identifier: GPL-3.0-or-later
#include "Station.h"

#include "CardNumber.h"
#include "Clock.h"
#include "DeviceClock.h"
#include "DeviceFault.h"
#include "DeviceLinkSecurity.h"
#include "DevicePoll.h"
#include "DeviceUsers.h"
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "MemData.h"
#include "PunchTransfer.h"
#include "ReaderLink.h"
#include "StaffDataSet.h"
#include "StationLog.h"
#include "TADOConnection.h"
#include "TCZKEM.h"

#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

const QString DeviceControlName = QStringLiteral("czTurnike");

qint64 nowMs()
{
    return Clock::now().toMSecsSinceEpoch();
}

int devicePort(const QString &portText)
{
    bool ok = false;
    const int port = portText.toInt(&ok);
    return ok ? port : Station::DefaultDevicePort;
}

// Thrown through a transfer when no complete card list can be had: nothing of the chunk under
// way is kept, and the transfer goes on from there next time.
struct CardListUnavailable
{
};

} // namespace

Station::Station(const Settings &settings, MemData &cards, QObject *deviceOwner,
                 Reconnect reconnect, QObject *parent)
    : QObject(parent), m_settings(settings), m_reconnect(reconnect), m_deviceOwner(deviceOwner),
      m_journal(StationJournal::open(settings.journalPath)), m_cards(cards)
{
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &Station::connectAutomatically);
    m_pendingCount = journal().pendingCount();
    createDelivery();
    if (settings.deviceKind == Settings::DeviceKind::Pcsc) {
        m_reader = new ReaderLink(settings, this);
        connect(m_reader, &ReaderLink::logged, this,
                [this](const QString &line) { log(StationLog::device(), line); });
        connect(m_reader, &ReaderLink::linkChanged, this, &Station::onReaderLink);
        connect(m_reader, &ReaderLink::cardRead, this, &Station::takeReaderCard);
    }
}

Station::~Station()
{
    stop();
}

// The lines of a poll's reads reach the face together, at the end of the poll or before
// anything that takes long or asks a person; the station's log has each at once.
void Station::log(const QLoggingCategory &category, const QString &line, Level level)
{
    switch (level) {
    case Level::Info:
        StationLog::line(category, line);
        break;
    case Level::Warning:
        StationLog::warning(category, line);
        break;
    case Level::Failure:
        StationLog::failure(category, line);
        break;
    }
    if (m_inRound)
        m_roundLog.append(line);
    else
        emit logged(line);
}

void Station::showRoundLog()
{
    if (!m_roundLog.isEmpty())
        emit logged(std::exchange(m_roundLog, {}).join(QLatin1Char('\n')));
}

void Station::fail(const QLoggingCategory &category, const QString &message)
{
    showRoundLog();
    StationLog::failure(category, message);
    emit failed(message);
}

void Station::showFailure(const QString &message)
{
    showRoundLog();
    emit failed(message);
}

// The control is created at the first connect and kept for the rest of the run, its events bound
// once.
TCZKEM &Station::deviceControl()
{
    if (m_device)
        return *m_device;
    m_device = new TCZKEM(m_deviceOwner);
    m_device->setObjectName(DeviceControlName);
    m_device->setManualAcknowledge(true);
    m_device->OnHIDNum = [this](QObject *sender, qint32 cardNumber) {
        if (cardHandler)
            cardHandler(sender, cardNumber);
        else
            takeCard(cardNumber);
    };
    m_device->OnDisConnected = [this](QObject *sender) {
        if (disconnectHandler)
            disconnectHandler(sender);
        else
            linkLost();
    };
    m_device->OnEventError = [this](const QString &message) { fail(StationLog::cards(), message); };
    connect(m_device, &TCZKEM::usersFetched, this, &Station::usersFetched);
    return *m_device;
}

bool Station::connectDevice()
{
    if (m_busy || m_stopping)
        return false;
    if (m_reader) {
        startReader();
        return true;
    }
    if (!connectOnce()) {
        log(StationLog::device(), QStringLiteral("***** Cihaza Bağlanamadı *****"), Level::Warning);
        return false;
    }
    afterConnect();
    return true;
}

void Station::connectAutomatically()
{
    if (m_linked || m_stopping)
        return;
    if (m_reader) {
        startReader();
        return;
    }
    if (m_busy) {
        scheduleReconnect();
        return;
    }
    if (connectOnce()) {
        afterConnect();
        return;
    }
    if (!std::exchange(m_linkDownLogged, true))
        log(StationLog::device(), QStringLiteral("***** Cihaza Bağlanamadı *****"), Level::Warning);
    scheduleReconnect();
}

bool Station::connectOnce()
{
    QScopedValueRollback busy(m_busy, true);
    TCZKEM &device = deviceControl();
    try {
        DeviceLinkSecurity::apply(device, m_settings, [this](const QString &line) {
            log(StationLog::device(), line, Level::Warning);
        });
    } catch (const SettingsError &error) {
        fail(StationLog::device(), QString::fromUtf8(error.what()));
        return false;
    }
    if (!device.Connect_Net(m_settings.deviceAddress, devicePort(m_settings.devicePort)))
        return false;
    // Events this station kept before (in an earlier run) are not taken again.
    device.acknowledgeKept(device.queueId(), journal().lastDelivered(device.queueId()));
    m_linked = true;
    m_linkDownLogged = false;
    m_reconnectTimer->stop();
    m_reconnectPause.reset();
    m_cards.allowReadNow();
    log(StationLog::device(), QStringLiteral("Cihaza Bağlandı"));
    emit linkChanged(true);
    return true;
}

// After every connect: the device's clock, then the punches it stored while no station took
// them.
void Station::afterConnect()
{
    {
        QScopedValueRollback busy(m_busy, true);
        checkDeviceClock();
    }
    if (m_linked)
        runTransfer(false);
}

void Station::checkDeviceClock()
{
    if (const std::optional<qint64> seconds =
            DeviceClock::correct(*m_device, MachineNumber, nowMs()))
        log(StationLog::device(), DeviceClock::correctionLine(*seconds));
}

void Station::scheduleReconnect()
{
    if (!m_stopping)
        m_reconnectTimer->start(m_reconnectPause.next());
}

// A lost link whose cause is known (no reply, bad data, a list too long) is logged with it; a
// device that simply closed the link is logged when the station connects again by itself.
void Station::linkLost()
{
    const bool wasLinked = std::exchange(m_linked, false);
    if (wasLinked)
        emit linkChanged(false);
    if (m_stopping)
        return;
    const bool reconnecting = m_reconnect == Reconnect::Always || m_settings.autoConnect;
    const std::optional<QString> fault =
        m_device ? DeviceFault::logLine(m_device->linkFault()) : std::nullopt;
    if (fault)
        log(StationLog::device(), *fault, Level::Warning);
    else if (reconnecting)
        log(StationLog::device(), QStringLiteral("Cihaz bağlantısı koptu"), Level::Warning);
    if (!reconnecting)
        return;
    m_linkDownLogged = true;
    m_reconnectPause.reset();
    scheduleReconnect();
}

// The reader watches on a thread of its own and comes back by itself after a fault; the staff
// list is its card list.
void Station::startReader()
{
    if (m_reader->running())
        return;
    readStaffCards();
    m_reader->start();
}

void Station::onReaderLink(bool up)
{
    m_linked = up;
    emit linkChanged(up);
}

// A reader keeps no queue: the read goes into the journal at once, with the moment the card was
// seen, and is lost only if the station dies before that commit.
void Station::takeReaderCard(const QString &cardText, qint64 seenAtMs)
{
    log(StationLog::cards(), QStringLiteral("Okunan Kart > ") + cardText);
    std::optional<QString> name = m_cards.locate(cardText);
    if (!name && (!m_staffReadMs || qAbs(nowMs() - *m_staffReadMs) > CardListFreshMs)) {
        readStaffCards();
        name = m_cards.locate(cardText);
    }
    if (name)
        keepCardEvent(EntryRecord::fromRead(*name, cardText, seenAtMs));
}

// The active staff with their card numbers, added to the card list where it lacks the card;
// rows typed by hand stay. A database that cannot be read is logged once until it can.
void Station::readStaffCards()
{
    m_staffReadMs = nowMs();
    try {
        TADOConnection database(nullptr, QStringLiteral("DBPersonel"));
        database.setConnectionString(m_settings.connectionString);
        StaffDataSet staff(nullptr, QStringLiteral("tKartlarOkuyucu"), &database);
        staff.Open();
        QSet<QString> known = m_cards.cards();
        for (int row = 0; row < staff.recordCount(); ++row) {
            if (!known.contains(staff.pdksNo(row))) {
                known.insert(staff.pdksNo(row));
                m_cards.add(staff.adSoyad(row), staff.pdksNo(row));
            }
        }
        m_staffFailure.clear();
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        if (std::exchange(m_staffFailure, message) != message)
            log(StationLog::database(),
                QStringLiteral("***** Personel listesi okunamadı: %1 *****").arg(message),
                Level::Warning);
    }
}

// A tick that comes while an earlier poll, a connect or a transfer waits starts nothing.
void Station::poll()
{
    if (!m_device || !m_linked || m_busy || m_stopping)
        return;
    QScopedValueRollback busy(m_busy, true);
    if (!m_device->ReadRTLog(MachineNumber))
        return;
    noteArrivals();
    {
        QScopedValueRollback round(m_inRound, true);
        DevicePoll::deliver(*m_device, MachineNumber);
    }
    showRoundLog();
    const qsizetype kept = m_round.size();
    keepRound();
    const bool more = !m_device->fetchedEvents().empty() || m_device->lastReplyFull();
    if (kept > 0 && more && !m_stopping)
        QTimer::singleShot(0, this, &Station::poll);
}

// A read is kept in the journal, with the device's time of the read, before the device is told
// it was delivered. A read the station cannot decide yet (the link went down while the users
// were read, the card list is older than the read and was read too recently to read again, the
// journal failed) is left unacknowledged: the device hands it out again.
void Station::takeCard(qint32 cardNumber)
{
    const QString cardText = cardNumberText(cardNumber);
    const qint64 arrivedMs = arrivalOf(cardText);
    bool decided = true;
    const std::optional<QString> name = holderOf(cardText, arrivedMs, decided);
    if (linkLostDuringEvent() || !decided)
        return;
    std::optional<EntryRecord> record;
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    if (name) {
        const qint64 readAtMs = event ? event->deviceTimeMs : nowMs();
        noteReadTime(readAtMs);
        record = EntryRecord::fromRead(*name, cardText, readAtMs);
    }
    if (m_inRound && event) {
        m_round.append({event->id, record});
        m_device->take(event->id);
    } else if (keepCardEvent(record)) {
        forgetArrival();
    }
}

// Every poll fetches again what the device still holds, so an event is first fetched within a
// poll of being made: a list read after that moment knows every user enrolled before the read.
void Station::noteArrivals()
{
    const auto &events = m_device->fetchedEvents();
    if (events.empty())
        return;
    const qint64 fetchedMs = nowMs();
    // Events before the first one fetched were acknowledged already.
    m_arrivals.removeIf(
        [first = events.front().id](const auto &arrival) { return arrival.key() < first; });
    for (const DeviceProtocol::DeviceEvent &event : events) {
        if (event.kind == quint8(DeviceProtocol::EventKind::Card) && !m_arrivals.contains(event.id))
            m_arrivals.insert(event.id, Arrival{fetchedMs});
    }
}

// The first time an event is handed out it is logged; when it comes again (it waited for a
// fresher list) it is not.
qint64 Station::arrivalOf(const QString &cardText)
{
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    Arrival arrival{nowMs()};
    if (event)
        arrival = m_arrivals.value(event->id, arrival);
    if (!arrival.logged)
        log(StationLog::cards(), QStringLiteral("Okunan Kart > ") + cardText);
    arrival.logged = true;
    if (event)
        m_arrivals.insert(event->id, arrival);
    return arrival.ms;
}

void Station::forgetArrival()
{
    if (const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr)
        m_arrivals.remove(event->id);
}

// The holder of the card. No holder is an answer (decided) only when a complete list of the
// device's users, read after the card came, lacks the card.
std::optional<QString> Station::holderOf(const QString &cardText, qint64 arrivedMs, bool &decided)
{
    if (m_cards.isEmpty() && mayReadUsersAgain())
        readUsers(false);
    if (std::optional<QString> name = m_cards.locate(cardText))
        return name;
    if (m_cards.completeSince(arrivedMs))
        return std::nullopt;
    if (!m_cards.isEmpty() && mayReadUsersAgain() && readUsers(true)) {
        if (std::optional<QString> name = m_cards.locate(cardText))
            return name;
        if (m_cards.completeSince(arrivedMs))
            return std::nullopt;
    }
    decided = false;
    return std::nullopt;
}

// An empty list is read at every card; otherwise the users are read at most every
// CardListFreshMs, and at once after a connect when the last read was cut.
bool Station::mayReadUsersAgain() const
{
    if (!m_linked)
        return false;
    const std::optional<qint64> lastMs = m_cards.lastReadMs();
    return m_cards.isEmpty() || !lastMs || qAbs(nowMs() - *lastMs) > CardListFreshMs;
}

bool Station::readDeviceUsers()
{
    return readUsers(!m_cards.isEmpty());
}

// onlyNew: users whose card the list holds already are left out, and rows typed by hand stay.
bool Station::readUsers(bool onlyNew)
{
    if (!m_device || !m_linked)
        return false;
    showRoundLog();
    QSet<QString> known = onlyNew ? m_cards.cards() : QSet<QString>();
    int stored = 0;
    int total = 0;
    bool complete = false;
    m_cards.readBegan(nowMs());
    const auto done = qScopeGuard([this, &complete] {
        m_cards.readEnded(complete && !m_stopping);
        emit usersDone();
    });
    complete = DeviceUsers::read(
        *m_device, MachineNumber,
        [&](const QString &name, const QString &card) {
            if (onlyNew) {
                if (known.contains(card))
                    return;
                known.insert(card);
            }
            m_cards.add(name, card);
            if (++stored % UserProgressStep == 0)
                emit usersStored(stored, total);
        },
        [&total](int count) { total = count; });
    if (!complete && !m_stopping && !std::exchange(m_usersFailureLogged, true))
        log(StationLog::device(), QStringLiteral("***** Cihazın kullanıcı listesi okunamadı *****"),
            Level::Warning);
    if (complete)
        m_usersFailureLogged = false;
    return complete;
}

bool Station::linkLostDuringEvent() const
{
    return m_device && m_device->currentEvent() && !m_linked;
}

void Station::noteReadTime(qint64 readAtMs)
{
    const bool ahead = readAtMs - nowMs() > ClockFaultMs;
    if (ahead && !std::exchange(m_clockFaultLogged, true))
        log(StationLog::device(),
            QStringLiteral("***** Cihaz saati ileride: okuma %1 tarihli *****")
                .arg(QDateTime::fromMSecsSinceEpoch(readAtMs).toString(
                    QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
            Level::Warning);
    if (!ahead)
        m_clockFaultLogged = false;
}

// A read kept by itself (no poll under way, or a reader's read).
bool Station::keepCardEvent(const std::optional<EntryRecord> &record)
{
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    if (!event && !record)
        return true;
    qint64 journalId = 0;
    try {
        journalId =
            journal().keepEvent(event ? m_device->queueId() : 0, event ? event->id : 0, record);
    } catch (const JournalError &error) {
        return noteJournalFailure(error);
    }
    noteJournalWorks();
    if (event)
        m_device->acknowledge(event->id);
    // No record, or the same read was recorded already (by a transfer of the device's log).
    if (journalId == 0)
        return true;
    setPendingCount(m_pendingCount + 1);
    emit recordsKept({JournalEntry{.id = journalId, .record = *record}});
    if (m_feed)
        m_feed->wake();
    return true;
}

// The round's reads in one commit; only then is the device told. When the journal fails the
// device is told nothing and hands the reads out again.
void Station::keepRound()
{
    if (m_round.isEmpty())
        return;
    const QList<Journal::KeptRead> reads = std::exchange(m_round, {});
    QList<qint64> journalIds;
    try {
        journalIds = journal().keepEvents(m_device->queueId(), reads);
    } catch (const JournalError &error) {
        m_device->returnTaken();
        noteJournalFailure(error);
        return;
    }
    noteJournalWorks();
    m_device->acknowledge(reads.constLast().eventId);
    QList<JournalEntry> kept;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        m_arrivals.remove(reads.at(i).eventId);
        if (journalIds.at(i) != 0)
            kept.append(JournalEntry{.id = journalIds.at(i), .record = *reads.at(i).record});
    }
    if (kept.isEmpty())
        return;
    setPendingCount(m_pendingCount + int(kept.size()));
    emit recordsKept(kept);
    if (m_feed)
        m_feed->wake();
}

// A failing journal is logged when the failure starts and when it ends, not at every read that
// waits in the device meanwhile.
bool Station::noteJournalFailure(const JournalError &error)
{
    const QString message = QString::fromUtf8(error.what());
    if (std::exchange(m_journalFailure, message).isEmpty()) {
        log(StationLog::journal(), QStringLiteral("***** %1 *****").arg(message), Level::Failure);
        showFailure(message);
    }
    return false;
}

void Station::noteJournalWorks()
{
    if (!std::exchange(m_journalFailure, QString()).isEmpty())
        log(StationLog::journal(), QStringLiteral("Günlüğe yeniden yazılabiliyor"));
}

void Station::transferStoredPunches()
{
    if (!m_device || !m_linked || m_busy || m_stopping)
        return;
    runTransfer(true);
}

// The punches of the device's log since the last transfer, each card looked up as a live read
// is: against a complete card list, and for a card it lacks, one read after the transfer began.
// At a connect a transfer that finds nothing, or a device that keeps no log, is not logged.
bool Station::runTransfer(bool onRequest)
{
    QScopedValueRollback busy(m_busy, true);
    const qint64 beganMs = nowMs();
    QHash<QString, QString> holders;
    bool listTaken = false;
    auto takeList = [&](bool readAfterBegin) {
        const bool fresh = readAfterBegin ? m_cards.completeSince(beganMs) : m_cards.complete();
        if (!fresh && !readUsers(!m_cards.isEmpty()))
            throw CardListUnavailable();
        holders = m_cards.holders();
        listTaken = true;
    };
    PunchTransfer transfer(
        *m_device, MachineNumber, journal(), [&](const QString &card) -> std::optional<QString> {
            if (!listTaken)
                takeList(false);
            if (!holders.contains(card) && !m_cards.completeSince(beganMs))
                takeList(true);
            const auto found = holders.constFind(card);
            return found == holders.cend() ? std::nullopt : std::optional(*found);
        });
    connect(&transfer, &PunchTransfer::progressed, this, &Station::transferProgressed);
    connect(&transfer, &PunchTransfer::kept, this, &Station::onTransferKept);
    m_transfer = &transfer;
    const auto done = qScopeGuard([this] {
        m_transfer = nullptr;
        emit transferDone();
    });
    bool complete = false;
    try {
        complete = transfer.run();
    } catch (const CardListUnavailable &) {
    } catch (const JournalError &error) {
        fail(StationLog::journal(), QString::fromUtf8(error.what()));
    }
    const PunchTransfer::Summary &summary = transfer.summary();
    const bool foundAny = summary.recorded + summary.unknownCards + summary.alreadyRecorded > 0;
    const bool quietFailure = !onRequest && transfer.refused();
    if (onRequest || foundAny || (!complete && !quietFailure))
        log(StationLog::cards(), PunchTransfer::summaryLine(summary));
    if (!complete && !quietFailure)
        log(StationLog::cards(), QStringLiteral("***** Aktarım tamamlanamadı *****"),
            Level::Warning);
    return complete;
}

void Station::onTransferKept(const QList<JournalEntry> &entries)
{
    setPendingCount(m_pendingCount + int(entries.size()));
    emit transferKept(entries);
    if (m_feed)
        m_feed->wake();
}

void Station::createDelivery()
{
    m_feed = std::make_unique<JournalFeed>(journal().path(), m_settings.connectionString,
                                           m_settings.machineNo);
    const JournalDelivery *delivery = m_feed->delivery();
    connect(delivery, &JournalDelivery::delivered, this, &Station::onDelivered);
    connect(delivery, &JournalDelivery::refused, this, &Station::onRefused);
    connect(delivery, &JournalDelivery::failed, this, &Station::onDeliveryFailed);
    connect(delivery, &JournalDelivery::restored, this, &Station::onDeliveryRestored);
    connect(delivery, &JournalDelivery::holding, this, &Station::listsReachable);
}

void Station::startDelivery(bool listsWanted)
{
    if (m_feed)
        m_feed->start(listsWanted);
}

void Station::listsOpened(bool listsStillWanted)
{
    if (m_feed)
        m_feed->go(listsStillWanted);
}

const JournalDelivery *Station::delivery() const
{
    return m_feed ? m_feed->delivery() : nullptr;
}

void Station::onDelivered(const JournalEntry &entry, bool alreadyStored)
{
    setPendingCount(m_pendingCount - 1);
    emit delivered(entry, alreadyStored);
}

void Station::onRefused(const JournalEntry &entry, const QString &message)
{
    setPendingCount(m_pendingCount - 1);
    log(StationLog::database(),
        QStringLiteral("***** Kayıt veritabanına yazılamadı: %1 %2 %3 *****")
            .arg(entry.record.pdksNo, entry.record.aciklama, message),
        Level::Failure);
    showFailure(message);
    emit refused(entry, message);
}

// Within one outage only its first failure is a failure; the rest, when they differ, are
// logged.
void Station::onDeliveryFailed(const QString &message)
{
    if (m_deliveryFailing && message == m_lastDeliveryFailure)
        return;
    m_lastDeliveryFailure = message;
    // The outage's first failure is one; what it says later is a warning.
    const bool first = !std::exchange(m_deliveryFailing, true);
    log(StationLog::database(),
        QStringLiteral("***** Veritabanına yazılamıyor: %1 *****").arg(message),
        first ? Level::Failure : Level::Warning);
    if (first)
        showFailure(message);
}

void Station::onDeliveryRestored()
{
    if (!std::exchange(m_deliveryFailing, false))
        return;
    m_lastDeliveryFailure.clear();
    // Records refused or resent meanwhile are counted afresh.
    setPendingCount(journal().pendingCount());
    log(StationLog::database(), QStringLiteral("Veritabanına yeniden bağlanıldı"));
    emit deliveryRestored();
}

void Station::setPendingCount(int count)
{
    m_pendingCount = count;
    emit pendingCountChanged(count);
}

void Station::stop()
{
    if (std::exchange(m_stopping, true))
        return;
    // The face's handlers may be going away with it.
    cardHandler = {};
    disconnectHandler = {};
    m_reconnectTimer->stop();
    if (m_reader)
        m_reader->stop();
    if (m_transfer)
        m_transfer->stop();
    if (m_device) {
        // What the journal keeps, the device may forget: told when no call is under way.
        if (!m_device->busy())
            m_device->flushAcknowledgement(MachineNumber);
        m_device->shutDown();
    }
    m_feed.reset();
}
