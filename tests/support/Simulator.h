// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>

// Runs the real device simulator (kapikarti-cihaz) on a free loopback port for a test. The
// program is $KAPIKARTI_SIMULATOR, or tools/kapikarti-cihaz of the same build tree.
//
// Its output (standard output and error, in order) goes to a file, so the simulator never
// blocks on a full pipe while the test blocks in a device call.
class Simulator
{
public:
    static constexpr int DefaultWaitMs = 10000;

    // users: `CARD;NAME` lines of the users file; listen: ADDR:PORT (port 0: a free one);
    // options: further command-line options. Waits until the simulator listens.
    explicit Simulator(const QStringList &users = {},
                       const QString &listen = QStringLiteral("127.0.0.1:0"),
                       const QStringList &options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // Why it does not listen, with its output.
    QString startError() const { return m_startError; }

    // One console command, such as "card 123"; waits until it is written.
    void send(const QString &command);

    // Waits for the next output line that starts with prefix (or matches pattern) and returns
    // it; empty after timeoutMs. "Next": after the line the previous wait returned, so a wait
    // never finds an old line twice. The event loop runs while waiting.
    QString waitForLine(const QString &prefix, int timeoutMs = DefaultWaitMs);
    QString waitForLine(const QRegularExpression &pattern, int timeoutMs = DefaultWaitMs);
    // Every output line so far.
    QStringList lines();

    // Sends quit and waits for the end; the exit code, or -1 when it crashed or had to be
    // killed. The destructor does the same when the test has not.
    int stop();

    static QString program();

private:
    QString waitFor(const std::function<bool(const QString &)> &matches, int timeoutMs);
    void collect();

    QTemporaryDir m_dir;
    QProcess m_process;
    QFile m_output;
    QByteArray m_partial;
    QStringList m_lines;
    qsizetype m_nextLine = 0;
    quint16 m_port = 0;
    QString m_startError;
    bool m_stopped = false;
};

// A server that accepts connections and never answers: a device that hangs.
class SilentServer
{
public:
    SilentServer();
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A loopback port on which nothing listens (just released, so nothing else took it yet).
quint16 unusedPort();
