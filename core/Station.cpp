// SPDX-License-Identifier: GPL-3.0-or-later
// Longer than the other files of the core, on purpose: the connect, the poll with its keep, the
// transfer and the delivery's reports share the station's one state (the link, the guard that
// lets none of them start beside another, the journal's trouble) and are read together. What
// stands alone has its own class: the reads' intake (IntakeRound), the card list (CardList), the
// transfer's pages (PunchTransfer), the device's faults and clock (DeviceFault, DeviceClock),
// the reader (ReaderLink), the delivery (JournalFeed).
#include "Station.h"

#include "CardNumber.h"
#include "CardUid.h"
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
#include "StaffCards.h"
#include "StationLog.h"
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
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(PollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &Station::tick);
    m_pendingCount = journal().pendingCount();
    // Reads a former run kept undecided are decided at this run's first complete list.
    for (const Journal::UndecidedRead &read : journal().undecided())
        m_intake.addUndecided(read);
    m_decideTimer = new QTimer(this);
    m_decideTimer->setSingleShot(true);
    connect(m_decideTimer, &QTimer::timeout, this, &Station::decideUndecided);
    createDelivery();
    if (settings.deviceKind == Settings::DeviceKind::Pcsc) {
        m_reader = new ReaderLink(settings, this);
        connect(m_reader, &ReaderLink::logged, this,
                [this](const QString &line) { log(StationLog::device(), line); });
        connect(m_reader, &ReaderLink::linkChanged, this, &Station::onReaderLink);
        connect(m_reader, &ReaderLink::cardRead, this, &Station::takeReaderCard);
        m_staffCards = new StaffCards(settings.connectionString, m_cards, this);
        connect(m_staffCards, &StaffCards::failed, this,
                [this](const QString &line) { log(StationLog::database(), line, Level::Warning); });
        connect(m_staffCards, &StaffCards::readEnded, this, &Station::decideUndecided);
        if (!m_intake.undecided().isEmpty())
            decideLater();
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
    m_device->OnHIDNum = [this](QObject *, qint32 cardNumber) { takeCard(cardNumber); };
    m_device->OnDisConnected = [this](QObject *) { linkLost(); };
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
        logConnectCause(true);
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
    const bool firstFailure = !std::exchange(m_linkDownLogged, true);
    if (firstFailure)
        log(StationLog::device(), QStringLiteral("***** Cihaza Bağlanamadı *****"), Level::Warning);
    logConnectCause(firstFailure);
    scheduleReconnect();
}

// Why the connect failed, at warning level. The automatic attempts say a cause again only when
// it changes, so a device that stays away does not fill the log.
void Station::logConnectCause(bool always)
{
    const std::optional<QString> cause = std::exchange(m_connectCause, std::nullopt);
    if (!cause || (!always && *cause == m_loggedCause))
        return;
    m_loggedCause = *cause;
    log(StationLog::device(), *cause, Level::Warning);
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
    const int port = devicePort(m_settings.devicePort);
    if (!device.Connect_Net(m_settings.deviceAddress, port)) {
        m_connectCause =
            DeviceFault::connectFailureLine(device, m_settings.deviceAddress.trimmed(), port);
        return false;
    }
    // Events this station kept before (in an earlier run) are not taken again.
    device.acknowledgeKept(device.queueId(), journal().lastDelivered(device.queueId()));
    m_linkDownLogged = false;
    m_loggedCause.clear();
    m_linkedSince.start();
    m_reconnectTimer->stop();
    m_cards.allowReadNow();
    log(StationLog::device(), QStringLiteral("Cihaza Bağlandı"));
    setLinked(true);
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
    if (const std::optional<DeviceClock::Correction> correction =
            DeviceClock::correct(*m_device, MachineNumber, nowMs()))
        log(StationLog::device(), DeviceClock::correctionLine(*correction));
}

void Station::scheduleReconnect()
{
    if (m_stopping)
        return;
    const int pauseMs = m_reconnectPause.next();
    m_reconnectTimer->start(pauseMs);
    emit reconnectScheduled(pauseMs);
}

int Station::reconnectRemainingMs() const
{
    return m_reconnectTimer->isActive() ? m_reconnectTimer->remainingTime() : -1;
}

// A lost link whose cause is known (no reply, bad data, a list too long) is logged with it; a
// device that simply closed the link is logged when the station connects again by itself.
void Station::linkLost()
{
    const bool wasLinked = m_linked;
    if (wasLinked)
        setLinked(false);
    if (m_stopping)
        return;
    const bool reconnecting = m_reconnect == Reconnect::Always || m_settings.autoConnect;
    const std::optional<QString> fault =
        m_device ? DeviceFault::logLine(m_device->linkFault(), m_device->refusalText())
                 : std::nullopt;
    if (fault)
        log(StationLog::device(), *fault, Level::Warning);
    else if (reconnecting)
        log(StationLog::device(), QStringLiteral("Cihaz bağlantısı koptu"), Level::Warning);
    if (!reconnecting)
        return;
    m_linkDownLogged = true;
    // Only a link that worked for a while earns the first pause again: a device that breaks
    // every link soon after the greeting is tried less and less often, as one that cannot be
    // reached is.
    if (wasLinked && m_linkedSince.isValid() && m_linkedSince.hasExpired(SteadyLinkMs))
        m_reconnectPause.reset();
    scheduleReconnect();
}

// The reader watches on a thread of its own and comes back by itself after a fault; the staff
// list is its card list.
void Station::startReader()
{
    if (m_reader->running())
        return;
    m_staffCards->read(nowMs());
    m_reader->start();
}

void Station::onReaderLink(bool up)
{
    setLinked(up);
}

// The one place the link's state changes: the poll runs while a device is linked (a reader
// polls nothing), and a tick already due keeps its rhythm.
void Station::setLinked(bool linked)
{
    m_linked = linked;
    if (!linked)
        m_pollTimer->stop();
    else if (!m_reader && !m_pollTimer->isActive())
        m_pollTimer->start();
    emit linkChanged(linked);
}

// The timer's tick: a failure is reported (a box in the window, a warning in the service) and
// the next tick polls again.
void Station::tick()
{
    try {
        poll();
    } catch (const std::exception &error) {
        fail(StationLog::station(), QString::fromUtf8(error.what()));
    }
}

// A reader keeps no queue: the read goes into the journal at once, with the moment the card was
// seen, and is lost only if the station dies before that commit. A card the staff list lacks,
// while that list may be older than the read, waits undecided for the next read of the list.
void Station::takeReaderCard(const QString &cardText, qint64 seenAtMs)
{
    log(StationLog::cards(), QStringLiteral("Okunan Kart > ") + cardText);
    const qint64 arrivedMs = nowMs();
    const std::optional<QString> name = m_cards.locate(cardText);
    if (!name && !listCompleteSince(arrivedMs) && mayReadListAgain())
        m_staffCards->read(nowMs());
    const bool decided = listCompleteSince(arrivedMs);
    Journal::KeptRead read = IntakeRound::keptRead(
        {.card = cardText, .readAtMs = seenAtMs, .arrivedMs = arrivedMs}, name, decided);
    if (!name && decided)
        logNobodysCard(cardText);
    else if (read.undecided)
        decideLater();
    keepCardEvent(std::move(read));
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
    const qsizetype kept = m_intake.roundSize();
    keepRound();
    decideUndecided();
    const bool more = !m_device->fetchedEvents().empty() || m_device->lastReplyFull();
    if (kept > 0 && more && !m_stopping)
        QTimer::singleShot(0, this, &Station::poll);
}

// A read is kept in the journal, with the device's time of the read, before the device is told
// it was delivered. A read whose card the list lacks, while the list may be older than the read,
// is kept undecided and decided once the poll's reads are kept (decideUndecided()), so that it
// holds up no read behind it. Only a read the link lost on the way is left unacknowledged: the
// device hands it out again.
void Station::takeCard(qint32 cardNumber)
{
    const QString cardText = cardNumberText(cardNumber);
    const qint64 arrivedMs = arrivalOf(cardText);
    const Holder holder = holderOf(cardText, arrivedMs);
    if (linkLostDuringEvent())
        return;
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    const qint64 readAtMs = event ? readTimeOf(*event, cardText, holder.name.has_value()) : nowMs();
    const Journal::KeptRead read =
        IntakeRound::keptRead({.queueId = event ? m_device->queueId() : 0,
                               .eventId = event ? event->id : 0,
                               .card = cardText,
                               .readAtMs = readAtMs,
                               .arrivedMs = arrivedMs},
                              holder.name, holder.decided);
    if (!read.record && !read.undecided)
        logNobodysCard(cardText);
    if (m_inRound && event) {
        m_intake.take(read);
        m_device->take(event->id);
    } else {
        keepCardEvent(read);
    }
}

std::optional<IntakeRound::EventKey> Station::currentEventKey() const
{
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    if (!event)
        return std::nullopt;
    return IntakeRound::EventKey{m_device->queueId(), event->id};
}

// The card events of the poll's reply, noted when fetched.
void Station::noteArrivals()
{
    QList<quint64> cardEvents;
    for (const DeviceProtocol::DeviceEvent &event : m_device->fetchedEvents()) {
        if (event.kind == quint8(DeviceProtocol::EventKind::Card))
            cardEvents.append(event.id);
    }
    if (!m_device->fetchedEvents().empty())
        m_intake.noteFetched(m_device->queueId(), cardEvents, nowMs());
}

// The read's line is logged the first time it is handed out, not when it comes again.
qint64 Station::arrivalOf(const QString &cardText)
{
    const IntakeRound::Arrival arrival = m_intake.arrive(currentEventKey(), nowMs());
    if (arrival.firstTime)
        log(StationLog::cards(), QStringLiteral("Okunan Kart > ") + cardText);
    return arrival.ms;
}

// Said once per read, right after its "Okunan Kart" line or when an undecided read is decided.
void Station::logNobodysCard(const QString &cardText)
{
    if (!m_intake.sayNobodys(currentEventKey()))
        return;
    if (m_reader)
        log(StationLog::cards(),
            QStringLiteral("Kart %1 personel listesinde kimseye tanımlı değil (kart numarası "
                           "biçimi: %2), kayıt yazılmadı: kartı PSICIL'de bir personele "
                           "tanımlayın ya da [Cihaz] KartNoBicimi ayarını denetleyin")
                .arg(cardText, cardNumberFormatName(m_settings.cardNumberFormat)));
    else
        log(StationLog::cards(), QStringLiteral("Kart %1 cihazdaki hiçbir kullanıcıya tanımlı "
                                                "değil, kayıt yazılmadı: kartı cihazda bir "
                                                "kullanıcıya tanımlayın")
                                     .arg(cardText));
}

// No holder is an answer (decided) only when a complete list of the device's users, read after
// the card came, lacks the card. An empty list is read here; a list that may be older than the
// read is read again only after the poll's reads are kept.
Station::Holder Station::holderOf(const QString &cardText, qint64 arrivedMs)
{
    if (m_cards.isEmpty() && mayReadListAgain())
        readUsers(false);
    if (std::optional<QString> name = m_cards.locate(cardText))
        return {.name = name};
    return {.decided = listCompleteSince(arrivedMs)};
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

// The device's time of a read. A time no device clock holds (before 2000, after 2099) is a fault
// of that read: it is recorded with the station's clock instead, and the log says so for each
// such read; the fault itself is logged once until a read comes with a valid time again.
qint64 Station::readTimeOf(const DeviceProtocol::DeviceEvent &event, const QString &cardText,
                           bool recorded)
{
    const IntakeRound::ReadTime time = m_intake.readTime(event.deviceTimeMs, nowMs());
    if (time.sayInvalid)
        log(StationLog::device(),
            QStringLiteral("***** Cihaz saati geçersiz: okumalar 2000-2099 aralığının "
                           "dışında tarihli; cihazın saatini ayarlayın *****"),
            Level::Warning);
    if (time.stationClock && recorded)
        log(StationLog::cards(),
            QStringLiteral("Kart %1 istasyonun saatiyle kaydedildi (cihazın saati geçersiz)")
                .arg(cardText));
    if (time.sayAhead)
        log(StationLog::device(),
            QStringLiteral("***** Cihaz saati ileride: okuma %1 tarihli *****")
                .arg(QDateTime::fromMSecsSinceEpoch(event.deviceTimeMs)
                         .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
            Level::Warning);
    return time.ms;
}

// A read kept by itself (no poll under way, or a reader's read).
void Station::keepCardEvent(Journal::KeptRead read)
{
    const bool ofDevice = m_device && m_device->currentEvent();
    if (ofDevice || read.record || read.undecided)
        keepReads({std::move(read)}, ofDevice);
}

// The round's reads in one commit.
void Station::keepRound()
{
    if (m_intake.roundSize() > 0)
        keepReads(m_intake.endRound(), true);
}

// Reads in one journal commit; only then is the device told, up to the last read's event. When
// the journal fails the device is told nothing and hands the reads out again. Records (0: none,
// or recorded already) go to the delivery; undecided reads wait here.
void Station::keepReads(QList<Journal::KeptRead> reads, bool ofDevice)
{
    const quint64 queueId = ofDevice ? m_device->queueId() : 0;
    QList<qint64> journalIds;
    try {
        journalIds = journal().keepEvents(queueId, reads);
    } catch (const JournalError &error) {
        if (ofDevice)
            m_device->returnTaken();
        noteJournalFailure(Keeping, QString::fromUtf8(error.what()));
        return;
    }
    noteJournalWorks(Keeping);
    if (ofDevice) {
        m_device->acknowledge(reads.constLast().eventId);
        for (const Journal::KeptRead &read : std::as_const(reads))
            m_intake.forget({queueId, read.eventId});
    }
    QList<JournalEntry> kept;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (reads.at(i).undecided)
            m_intake.addUndecided(*reads.at(i).undecided);
        if (journalIds.at(i) != 0)
            kept.append(JournalEntry{.id = journalIds.at(i), .record = *reads.at(i).record});
    }
    noteRecordsKept(kept);
}

void Station::noteRecordsKept(const QList<JournalEntry> &kept)
{
    if (kept.isEmpty())
        return;
    setPendingCount(m_pendingCount + int(kept.size()));
    emit recordsKept(kept);
    if (m_feed)
        m_feed->wake();
}

// The reads kept without a holder, decided once the list can tell: a holder found, or a complete
// list read after the read came lacks the card. The users are read again for them no sooner than
// any card not found would (mayReadListAgain()), after the poll's own reads are kept.
void Station::decideUndecided()
{
    if (m_intake.undecided().isEmpty() || m_stopping)
        return;
    const qint64 now = nowMs();
    const IntakeRound::Lists lists{
        .holder = [this](const QString &card) { return m_cards.locate(card); },
        .completeSince = [this](qint64 ms) { return listCompleteSince(ms); }};
    if (m_intake.anyOpen(lists, now) && mayReadListAgain()) {
        if (m_reader)
            m_staffCards->read(now);
        else
            readUsers(!m_cards.isEmpty());
    }
    const QList<Journal::Decision> decisions = m_intake.decisions(lists, now);
    if (decisions.isEmpty())
        return;
    QList<qint64> journalIds;
    try {
        journalIds = journal().decide(decisions);
    } catch (const JournalError &error) {
        noteJournalFailure(Keeping, QString::fromUtf8(error.what()));
        return;
    }
    noteJournalWorks(Keeping);
    QList<JournalEntry> kept;
    for (qsizetype i = 0; i < decisions.size(); ++i) {
        const Journal::Decision &decision = decisions.at(i);
        if (!decision.record)
            logNobodysCard(decision.read.card);
        else if (journalIds.at(i) != 0)
            kept.append(JournalEntry{.id = journalIds.at(i), .record = *decision.record});
    }
    m_intake.decided(decisions);
    noteRecordsKept(kept);
    if (m_reader && !m_intake.undecided().isEmpty())
        decideLater();
}

// A reader has no poll: its undecided reads are decided when the staff list may be read again.
void Station::decideLater()
{
    if (!m_reader || m_decideTimer->isActive())
        return;
    m_decideTimer->start(
        int(std::max<qint64>(msUntilListReadable(m_staffCards->lastReadMs(), nowMs()), 1)));
}

bool Station::listCompleteSince(qint64 ms) const
{
    if (m_reader)
        return m_staffCards->completeSince(ms);
    return m_cards.completeSince(ms);
}

// One rule for the device's users and the reader's staff list: a list is read again when it was
// never read or was read more than CardListFreshMs away from now (either way: a clock set back far
// counts as long ago). The device's users are read only while linked, an empty list at every card,
// and at once after a connect when the last read was cut (CardList::allowReadNow).
bool Station::mayReadListAgain() const
{
    if (m_reader)
        return msUntilListReadable(m_staffCards->lastReadMs(), nowMs()) == 0;
    return m_linked &&
           (m_cards.isEmpty() || msUntilListReadable(m_cards.lastReadMs(), nowMs()) == 0);
}

qint64 Station::msUntilListReadable(std::optional<qint64> lastReadMs, qint64 nowMs)
{
    if (!lastReadMs)
        return 0;
    const qint64 sinceMs = qAbs(nowMs - *lastReadMs);
    return sinceMs > CardListFreshMs ? 0 : CardListFreshMs - sinceMs + 1;
}

// A failing journal is logged when the failure starts and when it ends, not at every read that
// waits in the device meanwhile, whether the station's keeps or the delivery met it.
void Station::noteJournalFailure(JournalUser user, const QString &message)
{
    const bool first = m_journalTrouble == 0;
    m_journalTrouble |= user;
    if (!first)
        return;
    const QString text = QStringLiteral("Günlüğe yazılamıyor, günlüğün diskinde yer açın ya da "
                                        "yazma iznini düzeltin: %1")
                             .arg(message);
    log(StationLog::journal(), QStringLiteral("***** %1 *****").arg(text), Level::Failure);
    showFailure(text);
}

void Station::noteJournalWorks(JournalUser user)
{
    if (!(m_journalTrouble & user))
        return;
    m_journalTrouble &= ~user;
    if (m_journalTrouble == 0)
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
    // A device's log can be long: the live reads go on between its pages.
    transfer.setBetweenPages([this] {
        QScopedValueRollback notBusy(m_busy, false);
        poll();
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
        noteJournalFailure(Keeping, QString::fromUtf8(error.what()));
    }
    const PunchTransfer::Summary &summary = transfer.summary();
    const bool foundAny = summary.recorded + summary.unknownCards + summary.alreadyRecorded > 0;
    const bool quietFailure = !onRequest && transfer.refused();
    if (onRequest || foundAny || (!complete && !quietFailure))
        log(StationLog::cards(), PunchTransfer::summaryLine(summary));
    if (summary.invalidTimes > 0)
        log(StationLog::device(), PunchTransfer::invalidTimesLine(summary.invalidTimes),
            Level::Warning);
    if (!complete && !quietFailure)
        log(StationLog::cards(), QStringLiteral("***** Aktarım tamamlanamadı *****"),
            Level::Warning);
    noteTransferStop(transfer, complete);
    return complete;
}

// A transfer that stops at a limit says so once, not at every connect until the log is taken.
void Station::noteTransferStop(const PunchTransfer &transfer, bool complete)
{
    const QString line = transfer.stopLine();
    if (!line.isEmpty() && std::exchange(m_transferStopSaid, line) != line)
        log(StationLog::cards(), line, Level::Warning);
    if (complete && line.isEmpty())
        m_transferStopSaid.clear();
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
    connect(delivery, &JournalDelivery::journalFailed, this, &Station::onDeliveryJournalFailed);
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

void Station::onDeliveryJournalFailed(const QString &message)
{
    noteJournalFailure(Delivering, message);
}

void Station::onDeliveryRestored()
{
    noteJournalWorks(Delivering);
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
    m_pollTimer->stop();
    m_reconnectTimer->stop();
    m_decideTimer->stop();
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
