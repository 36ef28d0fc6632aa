// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReaderLink.h"

#include "PcscLog.h"
#include "PcscReader.h"

// Turns the PcscReader's signals into log lines, link changes and card numbers. onReady and
// onFault share m_up, so linkChanged goes out only when the state flips, while each of their
// signals is logged.
ReaderLink::ReaderLink(const Settings &settings, QObject *parent)
    : QObject(parent), m_readerName(settings.readerName), m_numbers(settings.cardNumberFormat),
      m_reader(new PcscReader(this))
{
    connect(m_reader, &PcscReader::ready, this, &ReaderLink::onReady);
    connect(m_reader, &PcscReader::fault, this, &ReaderLink::onFault);
    connect(m_reader, &PcscReader::cardRead, this, &ReaderLink::onCard);
}

ReaderLink::~ReaderLink()
{
    stop();
}

void ReaderLink::start()
{
    if (!m_reader->isRunning())
        m_reader->start(m_readerName);
}

void ReaderLink::stop()
{
    m_reader->stop();
}

bool ReaderLink::running() const
{
    return m_reader->isRunning();
}

void ReaderLink::onReady(const QStringList &readers)
{
    emit logged(pcscReadyLine(readers));
    // A reader has no clock: a read carries the station's time, and nothing is set.
    if (!std::exchange(m_clockSaid, true))
        emit logged(pcscNoClockLine());
    if (!std::exchange(m_up, true))
        emit linkChanged(true);
}

void ReaderLink::onFault(PcscFault fault, const QString &detail)
{
    emit logged(pcscFaultLine(fault, detail));
    // An unreadable card leaves the link up, since it concerns the card and not the reader. For
    // other faults, exchange() returns false when the link was already down, so repeated faults do
    // not repeat linkChanged.
    if (fault != PcscFault::CardUnreadable && std::exchange(m_up, false))
        emit linkChanged(false);
}

void ReaderLink::onCard(const QByteArray &uid, qint64 seenAtMs)
{
    const PcscCardNumbers::Number number = m_numbers.numberOf(uid);
    // The fault line and the text are tested separately: one does not rule out the other.
    if (number.faultLine)
        emit logged(*number.faultLine);
    if (number.text)
        emit cardRead(*number.text, seenAtMs);
}
