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

// Benchmark option --bench-startup (bench/README.md): one line on standard error at the first paint
// of the records view that shows records (or once the list is known to have none), with the times
// from the process start (the kernel's start time, 10 ms steps) to the window shown and to that
// paint, the peak RSS, and both moments on CLOCK_MONOTONIC for a harness that knows when it
// started us; a second line once every record is in. With --bench-quit the run ends after that.
class StartupProbe : public QObject
{
public:
    StartupProbe(TFMain &window, qint64 shownNs, bool quit)
        : m_window(window), m_shownNs(shownNs), m_quit(quit)
    {
        window.DBG->viewport()->installEventFilter(this);
        connect(&window, &TFMain::recordsLoaded, this, [this] {
            m_loaded = true;
            m_loadedNs = clockNs(CLOCK_MONOTONIC);
            if (m_reported)
                reportLoaded();
            else
                m_window.DBG->viewport()->update();
        });
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool recordsShown = m_window.DBG->model() && m_window.DBG->model()->rowCount() > 0;
        if (event->type() == QEvent::Paint && !m_reported && (recordsShown || m_loaded)) {
            m_reported = true;
            // Stamped once this paint and the flush of the window are done.
            QTimer::singleShot(0, this, [this] {
                report(clockNs(CLOCK_MONOTONIC));
                if (m_loaded)
                    reportLoaded();
            });
        }
        return false;
    }

private:
    static long peakRssKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        const QByteArray statusText = status.readAll();
        const qsizetype hwm = statusText.indexOf("VmHWM:");
        return hwm < 0 ? -1 : statusText.mid(hwm + 6).trimmed().split(' ')[0].toLong();
    }

    void reportLoaded()
    {
        std::fprintf(stderr, "bench-loaded rows=%d loaded_ms=%.1f vmhwm_kb=%ld loaded_ns=%lld\n",
                     m_window.DBG->model() ? m_window.DBG->model()->rowCount() : -1,
                     sinceStartMs(m_loadedNs), peakRssKb(), static_cast<long long>(m_loadedNs));
        std::fflush(stderr);
        if (m_quit)
            QCoreApplication::quit();
    }

    // Milliseconds from the kernel's start of this process to a CLOCK_MONOTONIC moment.
    static double sinceStartMs(qint64 monotonicNs)
    {
        QFile stat(QStringLiteral("/proc/self/stat"));
        stat.open(QIODevice::ReadOnly);
        const QByteArray statText = stat.readAll();
        // Field 22 (starttime, clock ticks since boot); fields after the ")" start at field 3.
        const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
        const double startNs = fields.value(19).toDouble() * 1e9 / double(sysconf(_SC_CLK_TCK));
        const qint64 offsetNs = clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
        return (double(monotonicNs + offsetNs) - startNs) / 1e6;
    }

    void report(qint64 paintedNs)
    {
        std::fprintf(stderr,
                     "bench-startup rows=%d shown_ms=%.1f painted_ms=%.1f vmhwm_kb=%ld "
                     "shown_ns=%lld painted_ns=%lld\n",
                     m_window.DBG->model() ? m_window.DBG->model()->rowCount() : -1,
                     sinceStartMs(m_shownNs), sinceStartMs(paintedNs), peakRssKb(),
                     static_cast<long long>(m_shownNs), static_cast<long long>(paintedNs));
        std::fflush(stderr);
    }

    TFMain &m_window;
    qint64 m_shownNs;
    bool m_quit;
    bool m_reported = false;
    bool m_loaded = false;
    qint64 m_loadedNs = 0;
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
    StationLog::stampMessages();
    {
        QCoreApplication reader(argc, argv);
        commandLine = Startup::readCommandLine(reader.arguments(), &exitCode);
        // Without a display, settings it cannot use are said here, before Qt would abort on
        // the missing display.
        if (commandLine && Startup::settingsUnusableWithoutDisplay(*commandLine))
            return 1;
    }
    if (!commandLine)
        return exitCode;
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
