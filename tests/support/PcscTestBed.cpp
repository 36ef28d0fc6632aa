// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcscTestBed.h"

#include <winscard.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString Pcscd = QStringLiteral("/usr/sbin/pcscd");
const QString VpcdDriver = QStringLiteral("/usr/lib/pcsc/drivers/serial/libifdvpcd.so");
constexpr int PollMs = 20;
constexpr int StopTimeoutMs = 10000;

// The folder mounted on /run/pcscd for this process's pcscd, and PCSCLITE_CSOCK_NAME set to
// the socket in it, before the first PC/SC call of the process.
QString socketFolder()
{
    static const QString folder = [] {
        // The process id keeps test processes that run at the same time in separate folders.
        const QString path = QDir::temp().filePath(
            QStringLiteral("kapikarti-pcscd-%1").arg(QCoreApplication::applicationPid()));
        QDir().mkpath(path);
        qputenv("PCSCLITE_CSOCK_NAME", QFile::encodeName(path + QStringLiteral("/pcscd.comm")));
        return path;
    }();
    return folder;
}

bool portsFree(quint16 port)
{
    // Both listeners stay open until the return, so the two ports are tested together; they are
    // released before vpcd needs them.
    QTcpServer first;
    QTcpServer second;
    return first.listen(QHostAddress::Any, port) && second.listen(QHostAddress::Any, port + 1);
}

// A port whose next one is free as well: vpcd makes two readers.
quint16 freePortPair()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The upper bound is excluded: the highest draw is 59999, and its neighbour 60000 still
        // fits a quint16. After 100 failed draws the result is 0, which the constructor reports as
        // an error.
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        if (portsFree(port))
            return port;
    }
    return 0;
}

QStringList readersListed()
{
    SCARDCONTEXT context = 0;
    // Each call makes its own context, so it can be repeated while pcscd is still coming up; until
    // then the list is just empty.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return {};
    // With this length the library allocates the buffer itself and stores its address in names,
    // hence the cast of &names below. The buffer is given back through the same context, before
    // that is released.
    DWORD length = SCARD_AUTOALLOCATE;
    LPSTR names = nullptr;
    QStringList readers;
    if (SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(&names), &length) ==
        SCARD_S_SUCCESS) {
        // The names lie one after another, each with its own terminator, and an empty name ends
        // the list: "A\0B\0\0" gives A and B.
        for (const char *name = names; *name != '\0'; name += qstrlen(name) + 1)
            readers.append(QString::fromUtf8(name));
        SCardFreeMemory(context, names);
    }
    SCardReleaseContext(context);
    return readers;
}

// A test that crashes must not leave its pcscd and card tool behind.
void endWithTheTest(QProcess &process)
{
    // The modifier runs in the child between fork and exec, and the setting outlives the exec, so
    // the kernel sends SIGTERM when the parent dies, even if no destructor ran.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace

QString PcscTestBed::whyNot()
{
    if (!QFileInfo(Pcscd).isExecutable())
        return QStringLiteral("pcscd is not installed (package pcscd)");
    if (!QFileInfo::exists(VpcdDriver))
        return QStringLiteral("the virtual reader is not installed (package vsmartcard-vpcd)");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is not installed (package util-linux)");
    if (geteuid() != 0)
        return QStringLiteral("a private pcscd needs root (a mount namespace for /run/pcscd)");
    return {};
}

QString PcscTestBed::program()
{
    const QString configured = qEnvironmentVariable("KAPIKARTI_CARD_TOOL");
    if (!configured.isEmpty())
        return configured;
    // Relative to the test's executable, not to the working directory, so it does not matter where
    // the test is started from.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../tools/kart/kapikarti-kart"));
}

// The order counts: the reader configuration must be on disk before pcscd reads it, and the card
// tool starts only once the reader is listed. The tool gets the same port that is written into the
// configuration. A failure leaves its reason in m_startError and skips the rest.
PcscTestBed::PcscTestBed()
{
    m_port = freePortPair();
    QFile config(m_configDir.filePath(QStringLiteral("vpcd")));
    if (m_port == 0 || !config.open(QIODevice::WriteOnly)) {
        m_startError = QStringLiteral("no free port pair or no configuration folder");
        return;
    }
    config.write(QStringLiteral("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:%1\n"
                                "LIBPATH %2\n")
                     .arg(m_port)
                     .arg(VpcdDriver)
                     .toUtf8());
    config.close();
    // Called for its side effect: it sets PCSCLITE_CSOCK_NAME before startService() makes the
    // first PC/SC call.
    socketFolder();
    if (startService())
        startCardTool();
}

PcscTestBed::~PcscTestBed()
{
    // The card tool goes first, while its reader still exists. It is asked to quit and is killed
    // only if it has not ended after StopTimeoutMs.
    if (m_cardTool.state() != QProcess::NotRunning) {
        send(QStringLiteral("quit"));
        if (!m_cardTool.waitForFinished(StopTimeoutMs))
            m_cardTool.kill();
        m_cardTool.waitForFinished();
    }
    stopService();
}

bool PcscTestBed::startService(Readers readers)
{
    // Only a service running with the same readers is kept. Asked for None while Virtual runs, the
    // code goes on to stop it and start it with the empty folder.
    if (m_pcscd.state() != QProcess::NotRunning && m_readers == readers)
        return true;
    if (!stopService())
        return false;
    m_readers = readers;
    // A pcscd that was killed leaves its socket behind, and the next refuses to start over it.
    const QString folder = socketFolder();
    QFile::remove(folder + QStringLiteral("/pcscd.comm"));
    QFile::remove(folder + QStringLiteral("/pcscd.pid"));
    // The mount point has to exist before a folder can be bound over it.
    QDir().mkpath(QStringLiteral("/run/pcscd"));
    m_pcscd.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(m_pcscd);
    // The second "sh" is the shell's $0, so the folder is $1 and the configuration $2; passed as
    // arguments, the paths are not parsed as shell text. Private propagation keeps the mount out
    // of the system's namespace. Through exec pcscd takes over the shell's process, so terminate()
    // and the death signal reach pcscd itself.
    m_pcscd.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                   QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$1\" /run/pcscd && exec %1 --foreground "
                                  "--config \"$2\"")
                       .arg(Pcscd),
                   QStringLiteral("sh"), folder,
                   readers == Readers::Virtual ? m_configDir.path() : m_noReaderDir.path()});
    if (!m_pcscd.waitForStarted()) {
        m_startError = QStringLiteral("cannot start pcscd: %1").arg(m_pcscd.errorString());
        return false;
    }
    // waitForStarted() only proves that unshare was launched; a failed mount or a pcscd that exits
    // shows up here.
    if (!waitForService(readers, DefaultWaitMs)) {
        m_startError =
            QStringLiteral("pcscd did not come up (with %1); its output:\n%2")
                .arg(readers == Readers::Virtual ? readerName() : QStringLiteral("no reader"),
                     serviceOutput());
        return false;
    }
    return true;
}

bool PcscTestBed::stopService()
{
    if (m_pcscd.state() == QProcess::NotRunning)
        return true;
    m_pcscd.terminate();
    if (m_pcscd.waitForFinished(StopTimeoutMs))
        return true;
    // The process is gone after this too, but the result is false, so a startService() that asked
    // for the stop gives up. A later call finds nothing running and can start again.
    m_pcscd.kill();
    m_pcscd.waitForFinished();
    m_startError = QStringLiteral("pcscd did not end on SIGTERM");
    return false;
}

QString PcscTestBed::serviceOutput()
{
    // readAll() empties the process's buffer, so the text is gathered in a member and earlier
    // output is still there at the next call.
    m_serviceOutput += QString::fromLocal8Bit(m_pcscd.readAll());
    return m_serviceOutput;
}

bool PcscTestBed::waitForService(Readers readers, int timeoutMs)
{
    auto up = [readers] {
        if (readers == Readers::Virtual)
            return readersListed().contains(readerName());
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) !=
            SCARD_S_SUCCESS)
            return false;
        SCardReleaseContext(context);
        return true;
    };
    bool isUp = false;
    // The wait also ends when pcscd exits, so a failed start does not use up the whole timeout.
    // isUp tells the two endings apart.
    auto upOrEnded = [&] { return (isUp = up()) || m_pcscd.state() == QProcess::NotRunning; };
    return QTest::qWaitFor(upOrEnded, timeoutMs) && isUp;
}

bool PcscTestBed::waitForNoCard(int timeoutMs)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    // The reader state only points at these bytes, so they must live as long as the loop.
    const QByteArray name = readerName().toUtf8();
    SCARD_READERSTATE state{};
    state.szReader = name.constData();
    // Unaware makes the first call return at once with the present state; later calls block until
    // it changes, for at most 200 ms, so the deadline is checked regularly.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const QDeadlineTimer deadline(timeoutMs);
    bool empty = false;
    while (!empty && !deadline.hasExpired()) {
        const LONG rv = SCardGetStatusChange(context, PollMs * 10, &state, 1);
        // A timeout only means that nothing changed, so the loop goes on; another error ends it
        // with empty still false.
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
            break;
        empty = state.dwEventState & SCARD_STATE_EMPTY;
        // The state just seen becomes the one to compare with. The changed bit is part of the
        // answer, not of the state, and is taken out.
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    SCardReleaseContext(context);
    return empty;
}

bool PcscTestBed::startCardTool()
{
    m_cardTool.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(m_cardTool);
    // Connected before the start, so lines are gathered whenever events run, also when no wait is
    // in progress.
    QObject::connect(&m_cardTool, &QProcess::readyReadStandardOutput, &m_cardTool,
                     [this] { collectCardOutput(); });
    m_cardTool.start(program(), {QStringLiteral("--port"), QString::number(m_port)});
    // The tool counts as started once it has printed this line; waiting for it also moves
    // m_nextLine past it.
    if (!m_cardTool.waitForStarted() || waitForLine(QStringLiteral("virtual reader")).isEmpty()) {
        m_startError = QStringLiteral("cannot start %1: %2")
                           .arg(program(), m_cardLines.join(QLatin1Char('\n')));
        return false;
    }
    return true;
}

void PcscTestBed::send(const QString &command)
{
    m_cardTool.write(command.toUtf8() + '\n');
    // Pushes the command out now, without relying on the caller to return to the event loop.
    m_cardTool.waitForBytesWritten(StopTimeoutMs);
}

QString PcscTestBed::waitForLine(const QString &prefix, int timeoutMs)
{
    QString found;
    auto foundOrEnded = [&] {
        collectCardOutput();
        while (m_nextLine < m_cardLines.size()) {
            // Lines that do not match are passed for good: with a, b, c, a wait for b leaves
            // m_nextLine at 2, and a following wait for a looks from c on.
            const QString &line = m_cardLines.at(m_nextLine++);
            if (line.startsWith(prefix)) {
                found = line;
                return true;
            }
        }
        // A tool that has ended prints nothing more, so the wait stops; found is then empty, as
        // after a timeout.
        return m_cardTool.state() == QProcess::NotRunning;
    };
    return QTest::qWaitFor(foundOrEnded, timeoutMs) ? found : QString();
}

void PcscTestBed::collectCardOutput()
{
    // Output comes in arbitrary pieces, and an unfinished line stays here: "ka" followed by
    // "rt\nx" adds the line kart and keeps x.
    m_partial += m_cardTool.readAll();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_cardLines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}
