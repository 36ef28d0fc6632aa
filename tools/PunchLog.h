// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Messages.h"

#include <QFile>
#include <QString>

#include <vector>

// The simulated device's permanent log of card reads: every read it ever stored, numbered by
// position from 1. In memory, or also in a file so that it survives a restart of the simulator;
// the file's first line names the log, each further line is one punch: POSITION TIME_MS CARD.
class PunchLog
{
public:
    // A log in memory only, with a new id.
    PunchLog();

    // Reads the log kept in path, or starts one there. False with *error when the file cannot
    // be read or written or is not a punch log.
    bool open(const QString &path, QString *error);

    const DeviceProtocol::StoredPunch &append(qint64 deviceTimeMs, qint32 cardNumber);
    // The punches after position afterPosition, at most maxCount.
    DeviceProtocol::StoredPunchesPage page(quint64 afterPosition, int maxCount) const;
    qsizetype size() const { return qsizetype(m_punches.size()); }
    quint64 logId() const { return m_logId; }

private:
    bool load(QString *error);

    quint64 m_logId = 0;
    std::vector<DeviceProtocol::StoredPunch> m_punches;
    QFile m_file;
};
