// SPDX-License-Identifier: GPL-3.0-or-later
#include "PunchLog.h"

#include <QRandomGenerator>

using namespace DeviceProtocol;

namespace {

// Keeps numbered punches in memory and, once open succeeds, mirrors each append to a text file.
// open either starts an empty file with the header and the log's id, or has load take over the id
// and the punches found there. Call it before any append: a new file starts with an empty list,
// and load expects the first line read to be position 1.
const QByteArray Header = QByteArrayLiteral("kapikarti-cihaz punch log ");

quint64 newLogId()
{
    quint64 id = 0;
    while (id == 0)
        id = QRandomGenerator::system()->generate64();
    return id;
}

} // namespace

PunchLog::PunchLog() : m_logId(newLogId()) {}

bool PunchLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        *error = QStringLiteral("cannot open the punch log %1: %2").arg(path, m_file.errorString());
        return false;
    }
    if (m_file.size() == 0) {
        m_punches.clear();
        m_file.write(Header + QByteArray::number(m_logId, 16) + '\n');
        return m_file.flush();
    }
    return load(error);
}

bool PunchLog::load(QString *error)
{
    m_file.seek(0);
    const QByteArray header = m_file.readLine().trimmed();
    bool ok = header.startsWith(Header);
    // The id is written in hexadecimal. Zero is refused because newLogId never gives it.
    m_logId = ok ? header.mid(Header.size()).toULongLong(&ok, 16) : 0;
    if (!ok || m_logId == 0) {
        *error = QStringLiteral("%1 is not a punch log").arg(m_file.fileName());
        return false;
    }
    while (!m_file.atEnd()) {
        const QList<QByteArray> fields = m_file.readLine().trimmed().split(' ');
        StoredPunch punch;
        bool positionOk = false;
        bool timeOk = false;
        bool cardOk = false;
        if (fields.size() == 3) {
            punch.position = fields[0].toULongLong(&positionOk);
            punch.deviceTimeMs = fields[1].toLongLong(&timeOk);
            punch.cardNumber = qint32(fields[2].toUInt(&cardOk));
        }
        // Positions must run without a gap: after two punches only 3 is accepted, so 4 is reported
        // as damage at punch 3.
        if (!positionOk || !timeOk || !cardOk || punch.position != quint64(size()) + 1) {
            *error =
                QStringLiteral("%1: punch %2 is damaged").arg(m_file.fileName()).arg(size() + 1);
            return false;
        }
        m_punches.push_back(punch);
    }
    return true;
}

// The reference points into the vector and holds only until the next append.
const StoredPunch &PunchLog::append(qint64 deviceTimeMs, qint32 cardNumber)
{
    m_punches.push_back(StoredPunch{quint64(size()) + 1, deviceTimeMs, cardNumber});
    const StoredPunch &punch = m_punches.back();
    if (m_file.isOpen()) {
        m_file.write(QByteArray::number(punch.position) + ' ' +
                     QByteArray::number(punch.deviceTimeMs) + ' ' +
                     QByteArray::number(quint32(punch.cardNumber)) + '\n');
        m_file.flush();
    }
    return punch;
}

StoredPunchesPage PunchLog::page(quint64 afterPosition, int maxCount) const
{
    StoredPunchesPage page;
    page.logId = m_logId;
    page.lastPosition = quint64(size());
    // Positions are indexes plus one.
    const auto first = qsizetype(std::min<quint64>(afterPosition, page.lastPosition));
    // With 5 punches, afterPosition 2 and maxCount 2 give positions 3 and 4, with more set;
    // afterPosition 9 gives an empty page.
    const auto count = std::min<qsizetype>(size() - first, std::min(maxCount, MaxPunchesPerPage));
    page.punches = QList<StoredPunch>(m_punches.begin() + first, m_punches.begin() + first + count);
    page.more = first + count < size();
    return page;
}
