// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace {

// The simulator starts slowly under the sanitizers.
constexpr int StartTimeoutMs = 20000;
// Bounds the wait for the exit in stop() and the wait for a command to be written in send().
constexpr int StopTimeoutMs = 10000;

} // namespace

QString Simulator::program()
{
    const QString configured = qEnvironmentVariable("KAPIKARTI_SIMULATOR");
    if (!configured.isEmpty())
        return configured;
    // The path is relative to the test program's folder: from build/tests it leads to
    // build/tools/kapikarti-cihaz.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../tools/kapikarti-cihaz"));
}

// Each early return leaves m_port at 0, so isListening() stays false and startError() gives the
// reason.
Simulator::Simulator(const QStringList &users, const QString &listen, const QStringList &options)
{
    const QString usersPath = m_dir.filePath(QStringLiteral("users.txt"));
    QFile usersFile(usersPath);
    if (!m_dir.isValid() || !usersFile.open(QIODevice::WriteOnly)) {
        m_startError = QStringLiteral("cannot write %1").arg(usersPath);
        return;
    }
    usersFile.write(users.join(QLatin1Char('\n')).toUtf8() + '\n');
    usersFile.close();

    const QString outputPath = m_dir.filePath(QStringLiteral("output.txt"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(outputPath, QIODevice::Append);
    m_process.start(program(), QStringList{QStringLiteral("--listen"), listen,
                                           QStringLiteral("--users"), usersPath} +
                                   options);
    if (!m_process.waitForStarted()) {
        m_startError =
            QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
        return;
    }
    // Opened only after the start, because QProcess creates the output file when it starts the
    // program.
    m_output.setFileName(outputPath);
    if (!m_output.open(QIODevice::ReadOnly)) {
        m_startError = QStringLiteral("cannot read %1").arg(outputPath);
        return;
    }
    const QString listening = waitForLine(QStringLiteral("listening "), StartTimeoutMs);
    const quint16 port = listening.section(QLatin1Char(':'), -1).toUShort();
    if (port == 0)
        m_startError = QStringLiteral("the simulator did not listen; its output:\n%1")
                           .arg(lines().join(QLatin1Char('\n')));
    m_port = port;
}

Simulator::~Simulator()
{
    // A test that called stop() has already had the exit code; otherwise a bad end is only logged,
    // as a destructor cannot report it.
    if (!m_stopped && m_process.state() != QProcess::NotRunning) {
        const int code = stop();
        if (code != 0)
            qWarning("simulator ended with %d; its output:\n%s", code,
                     qPrintable(lines().join(QLatin1Char('\n'))));
    }
}

void Simulator::send(const QString &command)
{
    m_process.write(command.toUtf8() + '\n');
    m_process.waitForBytesWritten(StopTimeoutMs);
}

QString Simulator::waitForLine(const QString &prefix, int timeoutMs)
{
    return waitFor([&](const QString &line) { return line.startsWith(prefix); }, timeoutMs);
}

QString Simulator::waitForLine(const QRegularExpression &pattern, int timeoutMs)
{
    return waitFor([&](const QString &line) { return pattern.match(line).hasMatch(); }, timeoutMs);
}

// Lines that do not match are consumed as well, so waits must follow the order of the output:
// after a wait has passed "b" to reach "c", a wait for "b" finds only a later one. The predicate
// also ends the wait when the process is gone, with found still empty.
QString Simulator::waitFor(const std::function<bool(const QString &)> &matches, int timeoutMs)
{
    QString found;
    auto foundOrEnded = [&] {
        collect();
        while (m_nextLine < m_lines.size()) {
            const QString &line = m_lines.at(m_nextLine++);
            if (matches(line)) {
                found = line;
                return true;
            }
        }
        return m_process.state() == QProcess::NotRunning;
    };
    return QTest::qWaitFor(foundOrEnded, timeoutMs) ? found : QString();
}

QStringList Simulator::lines()
{
    collect();
    return m_lines;
}

// Moves complete lines from the file to m_lines and keeps an unfinished one as bytes for the next
// call: "card 1\nca" adds "card 1" and keeps "ca". Decoding whole lines only means that a UTF-8
// character is never cut in two.
void Simulator::collect()
{
    if (!m_output.isOpen())
        return;
    m_partial += m_output.readAll();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

int Simulator::stop()
{
    // Set first, so that the destructor does not stop the simulator a second time.
    m_stopped = true;
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    send(QStringLiteral("quit"));
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(StopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished();
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

SilentServer::SilentServer()
{
    // The kernel completes the handshake from the backlog; nobody ever reads or writes.
    m_server.listen(QHostAddress::LocalHost, 0);
}

// The port is read before server goes out of scope, which closes the listener and frees the port.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
