// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceStation.h"

#include "CardList.h"
#include "CodePage.h"
#include "CommandLine.h"
#include "Journal.h"
#include "MemData.h"
#include "ServiceWatch.h"
#include "Station.h"
#include "StationLog.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QTimer>

ServiceStation::ServiceStation(const Settings &settings, QObject *parent)
    : QObject(parent), m_cards(new MemData(this, QStringLiteral("pKartlar"))), m_watch(nullptr)
{
    CardList::declareFields(*m_cards);
    m_cards->Open();
    m_station = std::make_unique<Station>(settings, *m_cards, this, Station::Reconnect::Always);
    // A child of the station: it goes with the station, whose signals it follows.
    m_watch = new ServiceWatch(*m_station, m_station.get());
}

ServiceStation::~ServiceStation() = default;

void ServiceStation::start()
{
    if (const int waiting = m_station->pendingCount(); waiting > 0)
        StationLog::line(StationLog::journal(), QStringLiteral("Bekleyen kayıt: %1").arg(waiting));
    m_station->startDelivery(false);
    // The settings and the journal are accepted and the delivery runs: systemctl start returns.
    // A database or device that is down does not hold this back; reads wait in the journal.
    m_watch->ready();
    // From the event loop: a stop that comes while the first connect waits then ends the loop.
    QTimer::singleShot(0, m_station.get(), &Station::connectAutomatically);
}

void ServiceStation::stop()
{
    m_watch->stopping();
    m_station->stop();
    QCoreApplication::exit(0);
}

bool ServiceStation::linked() const
{
    return m_station->linked();
}

int runService(const CommandLine &commandLine)
{
    StationLog::splitOutput();
    std::unique_ptr<ServiceStation> station;
    try {
        const Settings settings = commandLine.loadSettings();
        for (const QString &warning : settings.warnings)
            qCWarning(StationLog::station()).noquote() << warning;
        CodePage::setName(settings.codePage);
        station = std::make_unique<ServiceStation>(settings);
    } catch (const SettingsError &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return ServiceSettingsError;
    } catch (const std::exception &error) {
        StationLog::failure(StationLog::station(), QString::fromUtf8(error.what()));
        return 1;
    }
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::requested, station.get(), [&](int signalNumber) {
        StationLog::line(StationLog::station(),
                         QStringLiteral("Durduruluyor (sinyal %1)").arg(signalNumber));
        station->stop();
    });
    station->start();
    return QCoreApplication::exec();
}
