// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class TFMain;

// What the benchmark commands share: options, the database under test, the station's
// settings file.
namespace Bench {

// --name value pairs; a repeated name keeps every value.
class Options
{
public:
    Options(const QStringList &arguments);
    QString value(const QString &name, const QString &fallback = {}) const;
    QStringList values(const QString &name) const;
    int number(const QString &name, int fallback) const;
    // Everything after "--".
    const QStringList &rest() const { return m_rest; }

private:
    QHash<QString, QStringList> m_values;
    QStringList m_rest;
};

// The database a figure is measured on: "sqlite:FILE" or "pg:HOST:PORT:DATABASE" (user and
// password from PGUSER and PGPASSWORD, as psql takes them).
struct Database
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString file;
    QString host;
    int port = 0;
    QString name;
    QString user;
    QString password;

    static Database parse(const QString &text);
    QString backendName() const;
    // The station's [Veritabani] Baglanti for it.
    QString connectionString() const;
    // A plain Qt connection through the same driver the station uses (QSQLITE or QPSQL).
    QSqlDatabase open(const QString &connectionName) const;
};

// Writes a station settings file (owner-only, as a file with a password must be). journal: the
// station's journal file ([Istasyon] Gunluk); a benchmark gives each station one of its own in
// its temporary folder, never the per-user default.
void writeSettings(const QString &path, const Database &database, quint16 devicePort,
                   const QString &journal);

// The bare read of PSGIRIS through the Qt driver the station uses (forward-only, every value of
// every row fetched), in milliseconds: the baseline of the list's own reads.
double driverReadMs(const Database &database, const QString &connectionName);

// The real window on database, started from a settings file in directory (device port 4370,
// a journal of its own there), shown, and waited for until its list has opened;
// throws when it reports a failure. Every failure it reports from then on goes to errors, which
// must outlive the window.
std::unique_ptr<TFMain> startWindow(const Database &database, const QString &directory,
                                    QStringList &errors);

// The lines of a simulator users file (CARD;NAME), comments and blank lines left out.
QStringList readUserLines(const QString &path);

// One start of the station (kapikarti-startup-probe), times from the creation of its
// process. The station reports the first paint of its records (line "bench-startup") and, where
// it streams the list in after the window is shown, the moment the whole list is in the view
// (line "bench-loaded"). A station that loads the whole list before it shows the window prints
// only the first line: the list was loaded by "shown".
struct StationRun
{
    double shownMs = 0;    // -> window shown (show() returned)
    double paintedMs = 0;  // -> first paint of the records view with its first page of rows
    double ownShownMs = 0; // shownMs as the station measures it from its kernel start time
    double loadedMs = 0;   // -> the whole list in the view
    bool streamed = false; // the station reported "bench-loaded"
    long maxRssKb = 0;     // the larger of the kernel's ru_maxrss and every VmHWM reported
    int firstRows = 0;     // rows in the view at the first paint
    int rows = 0;          // rows in the view once the whole list is there
};
StationRun runStation(const QString &station, const QString &config, const QString &errorFile);

int startup(const Options &options);
int startupPhases(const Options &options);
int cardRead(const Options &options);
int lookup(const Options &options);
int filterSort(const Options &options);
int csvExport(const Options &options);
int eventLoop(const Options &options);
int intake(const Options &options);
int delivery(const Options &options);
int delayProxy(const Options &options);

} // namespace Bench
