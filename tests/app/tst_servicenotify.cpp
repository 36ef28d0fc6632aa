// SPDX-License-Identifier: GPL-3.0-or-later
// What the service tells systemd (Type=notify): the real program runs as systemd starts it, with
// NOTIFY_SOCKET naming a datagram socket of the test and WATCHDOG_USEC set, the simulator over
// TCP and an SQLite file as the database.
#include "Simulator.h"
#include "StationService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = StationService::WaitMs;
// systemd's time-out; the service pings at half of it.
constexpr qint64 WatchdogMs = 4000;

// The socket systemd listens on for a service's notifications: every datagram is kept.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        m_bound =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { receive(); });
    }
    ~NotifySocket() { ::close(m_fd); }

    bool bound() const { return m_bound; }
    QSocketNotifier &notifier() { return *m_notifier; }

    // Every field of every datagram so far ("READY=1", "STATUS=...", "WATCHDOG=1"), in order.
    QStringList fields() const { return m_fields; }
    int count(const QString &field) const { return m_fields.count(field); }
    QStringList statuses() const { return m_fields.filter(QRegularExpression(u"^STATUS="_s)); }
    QList<qint64> pingTimes() const { return m_pingTimes; }
    void clear()
    {
        receive();
        m_fields.clear();
        m_pingTimes.clear();
    }

    // Takes what waits in the socket now (the notifier does it from the event loop).
    void receive()
    {
        char buffer[4096];
        ssize_t size;
        while ((size = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0) {
            for (const QString &field :
                 QString::fromUtf8(buffer, size).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                m_fields << field;
                if (field == QLatin1String("WATCHDOG=1"))
                    m_pingTimes << m_clock.elapsed();
            }
        }
    }

private:
    int m_fd;
    bool m_bound = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_fields;
    QList<qint64> m_pingTimes;
    QElapsedTimer m_clock{[] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }()};
};

// Whether the process is stopped (state T in /proc): a SIGSTOP has taken effect.
bool stopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state follows the command's closing parenthesis.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "T";
}

} // namespace

class ServiceNotifyTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tellsReadyStatusAndPingsTheWatchdog();
    void aHungLoopSendsNoPing();
    void refusedSettingsAreNeverReady();

private:
    std::unique_ptr<StationService> startService(quint16 devicePort,
                                                 const QMap<QString, QString> &settings = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NotifySocket> m_socket;
};

void ServiceNotifyTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath(QStringLiteral("notify"));
    m_socket = std::make_unique<NotifySocket>(path);
    QVERIFY(m_socket->bound());
    // As systemd sets them for a Type=notify unit with WatchdogSec=; the service inherits them.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(path));
    qputenv("WATCHDOG_USEC", QByteArray::number(WatchdogMs * 1000));
}

void ServiceNotifyTest::cleanup()
{
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    m_socket.reset();
    m_dir.reset();
}

std::unique_ptr<StationService>
ServiceNotifyTest::startService(quint16 devicePort, const QMap<QString, QString> &settings)
{
    const QString database =
        QStringLiteral("Provider=SQLite;Data Source=") + m_dir->filePath(QStringLiteral("p.db"));
    auto service = std::make_unique<StationService>(m_dir->path(), devicePort, database, settings);
    return service;
}

// READY=1 comes with a first status line; the status follows the link and the last read; the
// watchdog is pinged at about half its time-out.
void ServiceNotifyTest::tellsReadyStatusAndPingsTheWatchdog()
{
    Simulator device({QStringLiteral("1001;Ayşe Yılmaz")});
    QVERIFY(device.isListening());
    const auto service = startService(device.port());
    QVERIFY(service->started());

    QTRY_VERIFY_WITH_TIMEOUT(m_socket->count(u"READY=1"_s) == 1, WaitMs);
    const int ready = m_socket->fields().indexOf(u"READY=1"_s);
    QVERIFY2(m_socket->fields().value(ready + 1).startsWith(u"STATUS=Cihaz"_s),
             qPrintable(m_socket->fields().join(u" | "_s)));

    QTRY_VERIFY_WITH_TIMEOUT(
        m_socket->statuses().contains(u"STATUS=Cihaz bağlı; bekleyen kayıt: 0; son okuma: yok"_s),
        WaitMs);
    // A minute ago, in whole seconds: the status shows the device's time of the read.
    QDateTime readAt = QDateTime::currentDateTime().addSecs(-60);
    readAt.setTime(QTime(readAt.time().hour(), readAt.time().minute(), readAt.time().second()));
    device.send(QStringLiteral("card 1001 at %1").arg(readAt.toString(Qt::ISODate)));
    const QString lastRead = u"son okuma: "_s + readAt.toString(u"dd.MM.yyyy HH:mm:ss"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(!m_socket->statuses().filter(lastRead).isEmpty(),
                              qPrintable(m_socket->statuses().join(u" | "_s) + service->out()),
                              WaitMs);

    QTRY_VERIFY_WITH_TIMEOUT(m_socket->pingTimes().size() >= 4, WaitMs);
    const QList<qint64> times = m_socket->pingTimes();
    QList<qint64> gaps;
    for (qsizetype i = 1; i < times.size(); ++i)
        gaps << times[i] - times[i - 1];
    qInfo() << "watchdog pings' gaps (ms), time-out" << WatchdogMs << ":" << gaps;
    // A ping each half time-out on an idle loop; a gap fails only at the whole time-out, where
    // systemd would restart the service.
    for (const qint64 gap : gaps)
        QVERIFY2(gap < WatchdogMs, qPrintable(QString::number(gap)));

    QVERIFY(service->terminate() >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_socket->fields().contains(u"STOPPING=1"_s), WaitMs);
}

// A stopped process stands in for a hung loop: no ping comes within twice the time-out, after
// which systemd would have restarted it; going on again, it pings again.
void ServiceNotifyTest::aHungLoopSendsNoPing()
{
    const auto service = startService(1); // no device: the pings do not need one
    QVERIFY(service->started());
    QTRY_VERIFY_WITH_TIMEOUT(m_socket->pingTimes().size() >= 1, WaitMs);

    const qint64 pid = service->process().processId();
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(stopped(pid), WaitMs);
    m_socket->clear();
    QSignalSpy datagrams(&m_socket->notifier(), &QSocketNotifier::activated);
    QVERIFY2(!datagrams.wait(2 * WatchdogMs), qPrintable(m_socket->fields().join(u" | "_s)));
    QCOMPARE(m_socket->count(u"WATCHDOG=1"_s), 0);

    QCOMPARE(::kill(pid, SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_socket->count(u"WATCHDOG=1"_s) >= 1, WaitMs);
    QVERIFY(service->terminate() >= 0);
}

// Settings the station refuses end the start with 78 before READY=1: systemctl start fails.
void ServiceNotifyTest::refusedSettingsAreNeverReady()
{
    const auto service = startService(1, {{u"Cihaz/Tur"_s, u"Bilinmeyen"_s}});
    QVERIFY(service->started());
    QVERIFY(service->process().waitForFinished(WaitMs));
    QCOMPARE(service->process().exitCode(), 78);
    // Datagrams sent before the exit are in the socket's buffer by now.
    m_socket->receive();
    QCOMPARE(m_socket->count(u"READY=1"_s), 0);
    QCOMPARE(m_socket->count(u"WATCHDOG=1"_s), 0);
}

QTEST_GUILESS_MAIN(ServiceNotifyTest)
#include "tst_servicenotify.moc"
