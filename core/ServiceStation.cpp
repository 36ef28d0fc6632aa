#include "ServiceStation.h"

#include "CardNumber.h"
#include "Clock.h"
#include "DeviceClock.h"
#include "DeviceFault.h"
#include "DeviceLinkSecurity.h"
#include "DevicePoll.h"
#include "DeviceUsers.h"
#include "EntryRecord.h"
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "PunchTransfer.h"
#include "StationLog.h"
#include "TCZKEM.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

namespace {

constexpr int MachineNumber = 0;
constexpr int DefaultDevicePort = 4370;
constexpr int PollMs = 1000;
// An unknown card reads the device's users again when they were read longer ago than this.
constexpr qint64 CardListFreshMs = 10'000;

int devicePort(const QString &portText)
{
    bool ok = false;
    const int port = portText.toInt(&ok);
    return ok ? port : DefaultDevicePort;
}

QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

ServiceStation::ServiceStation(const Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_journal(StationJournal::open(settings.journalPath))
{
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(PollMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { guarded([this] { poll(); }); });
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this,
            [this] { guarded([this] { connectDevice(); }); });

    m_feed = std::make_unique<JournalFeed>(m_journal.journal->path(), m_settings.connectionString);
    const JournalDelivery *delivery = m_feed->delivery();
    connect(delivery, &JournalDelivery::failed, this, &ServiceStation::onDeliveryFailed);
    connect(delivery, &JournalDelivery::restored, this, &ServiceStation::onDeliveryRestored);
    connect(delivery, &JournalDelivery::refused, this, &ServiceStation::onRefused);
    const int waiting = m_journal.journal->pendingCount();
    if (waiting > 0)
        StationLog::line(StationLog::journal(), QStringLiteral("Bekleyen kayıt: %1").arg(waiting));
    m_feed->start(false);
}

ServiceStation::~ServiceStation()
{
    m_pollTimer->stop();
    m_reconnectTimer->stop();
    // What the journal keeps, the device may forget: tell it before the link goes.
    if (m_device && m_linked)
        m_device->flushAcknowledgement(MachineNumber);
    m_feed.reset();
}

void ServiceStation::start()
{
    guarded([this] { connectDevice(); });
}

void ServiceStation::stop()
{
    m_stopping = true;
    if (m_transfer)
        m_transfer->stop();
    m_pollTimer->stop();
    m_reconnectTimer->stop();
    finishIfStopping();
}

void ServiceStation::finishIfStopping()
{
    if (m_stopping && m_busy == 0)
        QCoreApplication::exit(0);
}

// Every entry point (a tick, a connect) reports what it could not handle and goes on.
template <typename Work> void ServiceStation::guarded(Work &&work)
{
    try {
        work();
    } catch (const std::exception &error) {
        StationLog::failure(StationLog::station(), messageOf(error));
    }
}

void ServiceStation::connectDevice()
{
    if (m_linked || m_stopping)
        return;
    if (m_busy > 0) {
        retryLater();
        return;
    }
    if (!m_device) {
        m_device = new TCZKEM(this);
        m_device->setManualAcknowledge(true);
        m_device->OnHIDNum = [this](QObject *, qint32 cardNumber) { onCard(cardNumber); };
        m_device->OnDisConnected = [this](QObject *) { onLinkLost(); };
        m_device->OnEventError = [](const QString &message) {
            StationLog::failure(StationLog::cards(), message);
        };
    }
    DeviceLinkSecurity::apply(*m_device, m_settings, [](const QString &line) {
        StationLog::line(StationLog::device(), line);
    });
    ++m_busy;
    auto done = qScopeGuard([this] {
        --m_busy;
        finishIfStopping();
    });
    if (!m_device->Connect_Net(m_settings.deviceAddress, devicePort(m_settings.devicePort))) {
        // A device that stays away is logged once, not at every attempt.
        if (!std::exchange(m_linkDownLogged, true))
            StationLog::line(StationLog::device(),
                             QStringLiteral("***** Cihaza Bağlanamadı *****"));
        retryLater();
        return;
    }
    // Events this station kept before (in an earlier run) are not taken again.
    m_device->acknowledgeKept(m_device->queueId(),
                              m_journal.journal->lastDelivered(m_device->queueId()));
    m_linked = true;
    m_linkDownLogged = false;
    m_reconnectPause.reset();
    StationLog::line(StationLog::device(), QStringLiteral("Cihaza Bağlandı"));
    if (const std::optional<qint64> seconds =
            DeviceClock::correct(*m_device, MachineNumber, Clock::now().toMSecsSinceEpoch()))
        StationLog::line(StationLog::device(), DeviceClock::correctionLine(*seconds));
    transferStoredPunches();
    if (m_linked)
        m_pollTimer->start();
}

// After every connect: the punches the device stored while no station took them.
void ServiceStation::transferStoredPunches()
{
    if (!m_cardsReadAt.isValid() || cardListIsStale())
        readUsers();
    if (!m_linked)
        return;
    PunchTransfer transfer(*m_device, MachineNumber, *m_journal.journal,
                           [this](const QString &card) -> std::optional<QString> {
                               const auto found = m_cardHolders.constFind(card);
                               return found == m_cardHolders.cend() ? std::nullopt
                                                                    : std::optional(*found);
                           });
    connect(&transfer, &PunchTransfer::kept, this, [this] { m_feed->wake(); });
    m_transfer = &transfer;
    const auto forget = qScopeGuard([this] { m_transfer = nullptr; });
    bool complete = false;
    try {
        complete = transfer.run();
    } catch (const JournalError &error) {
        StationLog::failure(StationLog::journal(), messageOf(error));
    }
    StationLog::line(StationLog::cards(), PunchTransfer::summaryLine(transfer.summary()));
    if (!complete)
        StationLog::line(StationLog::cards(), QStringLiteral("***** Aktarım tamamlanamadı *****"));
}

void ServiceStation::retryLater()
{
    if (!m_stopping)
        m_reconnectTimer->start(m_reconnectPause.next());
}

void ServiceStation::onLinkLost()
{
    m_linked = false;
    m_pollTimer->stop();
    if (!std::exchange(m_linkDownLogged, true))
        StationLog::line(StationLog::device(),
                         DeviceFault::logLine(m_device->linkFault())
                             .value_or(QStringLiteral("Cihaz bağlantısı koptu")));
    m_reconnectPause.reset();
    retryLater();
}

// A tick that comes while an earlier poll waits does not start a second one.
void ServiceStation::poll()
{
    if (!m_linked || m_busy > 0)
        return;
    ++m_busy;
    auto done = qScopeGuard([this] {
        --m_busy;
        finishIfStopping();
    });
    if (!m_device->ReadRTLog(MachineNumber))
        return;
    DevicePoll::deliver(*m_device, MachineNumber);
}

// A read is kept in the journal, with the device's time of the read, before the device is told
// it was delivered; a read the station could not finish (the link went down while the users
// were read, the journal failed) stays on the device and comes again.
void ServiceStation::onCard(qint32 cardNumber)
{
    const QString cardText = cardNumberText(cardNumber);
    StationLog::line(StationLog::cards(), QStringLiteral("Okunan Kart > ") + cardText);
    const std::optional<QString> name = cardHolder(cardText);
    if (!m_linked)
        return;
    if (!name) {
        keepCardEvent(std::nullopt);
        return;
    }
    const DeviceProtocol::DeviceEvent *event = m_device->currentEvent();
    const qint64 readAtMs = event ? event->deviceTimeMs : Clock::now().toMSecsSinceEpoch();
    keepCardEvent(EntryRecord::fromRead(*name, cardText, readAtMs));
}

// The name of the device's user with the card. The users are read at the first card, and again
// for a card no user had when they were read a while ago (a user enrolled since).
std::optional<QString> ServiceStation::cardHolder(const QString &cardText)
{
    if (!m_cardsReadAt.isValid())
        readUsers();
    auto found = m_cardHolders.constFind(cardText);
    if (found == m_cardHolders.cend() && m_linked && cardListIsStale()) {
        readUsers();
        found = m_cardHolders.constFind(cardText);
    }
    if (found == m_cardHolders.cend())
        return std::nullopt;
    return *found;
}

void ServiceStation::readUsers()
{
    DeviceUsers::read(*m_device, MachineNumber, [this](const QString &name, const QString &card) {
        if (!card.isEmpty() && !m_cardHolders.contains(card))
            m_cardHolders.insert(card, name);
    });
    m_cardsReadAt = Clock::now();
}

bool ServiceStation::cardListIsStale() const
{
    return qAbs(m_cardsReadAt.msecsTo(Clock::now())) > CardListFreshMs;
}

void ServiceStation::keepCardEvent(const std::optional<EntryRecord> &record)
{
    const DeviceProtocol::DeviceEvent *event = m_device ? m_device->currentEvent() : nullptr;
    if (!event && !record)
        return;
    try {
        m_journal.journal->keepEvent(event ? m_device->queueId() : 0, event ? event->id : 0,
                                     record);
    } catch (const JournalError &error) {
        // Not acknowledged: the device keeps the read and hands it out again at the next poll.
        const QString message = messageOf(error);
        StationLog::line(StationLog::journal(), QStringLiteral("***** %1 *****").arg(message));
        if (!std::exchange(m_journalFailing, true))
            StationLog::failure(StationLog::journal(), message);
        return;
    }
    m_journalFailing = false;
    if (event)
        m_device->acknowledge(event->id);
    if (record)
        m_feed->wake();
}

void ServiceStation::onDeliveryFailed(const QString &message)
{
    if (m_deliveryFailing && message == m_lastDeliveryFailure)
        return;
    m_lastDeliveryFailure = message;
    StationLog::line(StationLog::database(),
                     QStringLiteral("***** Veritabanına yazılamıyor: %1 *****").arg(message));
    if (!std::exchange(m_deliveryFailing, true))
        StationLog::failure(StationLog::database(), message);
}

void ServiceStation::onDeliveryRestored()
{
    if (!std::exchange(m_deliveryFailing, false))
        return;
    m_lastDeliveryFailure.clear();
    StationLog::line(StationLog::database(), QStringLiteral("Veritabanına yeniden bağlanıldı"));
}

void ServiceStation::onRefused(const JournalEntry &entry, const QString &message)
{
    StationLog::line(StationLog::database(),
                     QStringLiteral("***** Kayıt veritabanına yazılamadı: %1 %2 %3 *****")
                         .arg(entry.record.pdksNo, entry.record.aciklama, message));
    StationLog::failure(StationLog::database(), message);
}
