#include "Main.h"
#include "Startup.h"
#include "StationLog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Benchmark option --bench-startup (bench/README.md): at the first paint of the records view,
// one line on standard error with the times from the process start (the kernel's start time,
// 10 ms steps) to the window shown with its records loaded and sorted and to that paint, the
// peak RSS, and both moments on CLOCK_MONOTONIC for a harness that knows when it started us.
// With --bench-quit the run ends after that line.
class StartupProbe : public QObject
{
public:
    StartupProbe(TFMain &window, qint64 shownNs, bool quit)
        : m_window(window), m_shownNs(shownNs), m_quit(quit)
    {
        window.DBG->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            // Stamped once this paint and the flush of the window are done.
            QTimer::singleShot(0, this, [this] { report(clockNs(CLOCK_MONOTONIC)); });
        }
        return false;
    }

private:
    void report(qint64 paintedNs)
    {
        QFile stat(QStringLiteral("/proc/self/stat"));
        QFile status(QStringLiteral("/proc/self/status"));
        stat.open(QIODevice::ReadOnly);
        status.open(QIODevice::ReadOnly);
        const QByteArray statText = stat.readAll();
        // Field 22 (starttime, clock ticks since boot); fields after the ")" start at field 3.
        const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
        const double startNs = fields.value(19).toDouble() * 1e9 / double(sysconf(_SC_CLK_TCK));
        const qint64 offsetNs = clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
        auto sinceStartMs = [&](qint64 monotonicNs) {
            return (double(monotonicNs + offsetNs) - startNs) / 1e6;
        };
        const QByteArray statusText = status.readAll();
        const qsizetype hwm = statusText.indexOf("VmHWM:");
        const long hwmKb = hwm < 0 ? -1 : statusText.mid(hwm + 6).trimmed().split(' ')[0].toLong();
        std::fprintf(stderr,
                     "bench-startup rows=%d shown_ms=%.1f painted_ms=%.1f vmhwm_kb=%ld "
                     "shown_ns=%lld painted_ns=%lld\n",
                     m_window.DBG->model() ? m_window.DBG->model()->rowCount() : -1,
                     sinceStartMs(m_shownNs), sinceStartMs(paintedNs), hwmKb,
                     static_cast<long long>(m_shownNs), static_cast<long long>(paintedNs));
        std::fflush(stderr);
        if (m_quit)
            QCoreApplication::quit();
    }

    TFMain &m_window;
    qint64 m_shownNs;
    bool m_quit;
    bool m_reported = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("kapikarti"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAPIKARTI_VERSION));
    // With TZ unset, glibc reads the zone file again for every date-time the database drivers
    // build, which makes loading a large entry/exit list several times slower.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // The command line is read before the GUI starts: --help, --version and a wrong option
    // answer without a display.
    std::optional<Startup::CommandLine> commandLine;
    int exitCode = 0;
    {
        QCoreApplication reader(argc, argv);
        commandLine = Startup::readCommandLine(reader.arguments(), &exitCode);
    }
    if (!commandLine)
        return exitCode;
    StationLog::stampMessages();
    if (commandLine->service) {
        QCoreApplication service(argc, argv);
        return Startup::runService(*commandLine);
    }
    QApplication application(argc, argv);
    std::unique_ptr<TFMain> window = Startup::createMainWindow(*commandLine);
    if (!window)
        return 1;
    window->show();
    std::unique_ptr<StartupProbe> probe;
    if (commandLine->benchStartup)
        probe = std::make_unique<StartupProbe>(*window, clockNs(CLOCK_MONOTONIC),
                                               commandLine->benchQuit);
    return application.exec();
}
