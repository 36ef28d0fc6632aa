// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"

#include <QObject>

#include <memory>

class MemData;
class ServiceWatch;
class Station;
struct CommandLine;

// The station without a window: connects to the device at start and after every lost link
// (with a growing pause); the station polls it every second while linked. Log lines go to the
// station's log at info level, failures that the window would show in a box at warning level
// (StationLog).
class ServiceStation : public QObject
{
    Q_OBJECT
public:
    // Opens the journal (throws JournalError when it cannot).
    explicit ServiceStation(const Settings &settings, QObject *parent = nullptr);
    ~ServiceStation() override;

    // Starts the delivery and connects; the rest follows from the timers.
    void start();
    // Stops the station (bounded: see Station::stop) and leaves the event loop with code 0.
    void stop();

    bool linked() const;

private:
    MemData *m_cards;
    std::unique_ptr<Station> m_station;
    ServiceWatch *m_watch;
};

// The exit code of a start that the settings end: EX_CONFIG, which the unit does not restart on.
constexpr int ServiceSettingsError = 78;

// Runs the station without a window until SIGTERM or SIGINT; needs a QCoreApplication, never a
// display. Returns the exit code.
int runService(const CommandLine &commandLine);
