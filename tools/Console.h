// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class SimulatedDevice;

// The simulator's operator console: reads commands from standard input, one a line, without
// blocking the event loop, and runs them on the device. The end of input only stops reading.
class Console : public QObject
{
    Q_OBJECT
public:
    explicit Console(SimulatedDevice &device, QObject *parent = nullptr);

    void run(const QString &line);

private:
    void printHelp();

    SimulatedDevice &m_device;
};
