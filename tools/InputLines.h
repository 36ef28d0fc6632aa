// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QSocketNotifier;

// Standard input, a line at a time, without blocking the event loop: each complete line (and
// what is left at the end of input) goes to the handler. The end of input only stops reading.
class InputLines : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QString &line)>;

    InputLines(Handler handler, QObject *parent = nullptr);

private:
    void read();

    Handler m_handler;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
};
