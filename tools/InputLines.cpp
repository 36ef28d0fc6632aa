// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputLines.h"

#include "Output.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Splits standard input into lines as the event loop reports data. Each activation reads one chunk
// into m_pending, hands over the complete lines and keeps the rest for the next.
constexpr int StandardInput = 0;
// A line longer than this is not a command; it is dropped rather than buffered.
constexpr qsizetype MaxLine = 64 * 1024;

} // namespace

InputLines::InputLines(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    // Fails when the descriptor is closed; a notifier on it would be invalid.
    if (::fcntl(StandardInput, F_GETFD) == -1)
        return; // no standard input at all
    m_notifier = new QSocketNotifier(StandardInput, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InputLines::read);
}

void InputLines::read()
{
    char chunk[4096];
    // One read per activation, since a second could block when nothing is left.
    const ssize_t count = ::read(StandardInput, chunk, sizeof chunk);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count <= 0) {
        m_notifier->setEnabled(false);
        // The last line may lack its line feed.
        if (!m_pending.isEmpty())
            m_handler(QString::fromUtf8(std::exchange(m_pending, {})));
        return;
    }
    m_pending.append(chunk, count);
    qsizetype end;
    // Decoded only as whole lines, so a UTF-8 character split between two chunks stays intact.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_handler(QString::fromUtf8(line));
    }
    if (m_pending.size() > MaxLine) {
        Output::error(QStringLiteral("input line longer than %1 bytes ignored").arg(MaxLine));
        m_pending.clear();
    }
}
