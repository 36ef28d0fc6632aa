// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bench.h"
#include "Measure.h"

#include "ErrorReporter.h"
#include "Main.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <stdexcept>

namespace Bench {

// Prepares benchmark runs: it reads the options and the database description, writes a station's
// settings file, starts the window on it and times a plain driver read as the baseline. A Database
// describes one target in two forms, a connection string for the station and an open Qt connection
// for the baseline. startWindow writes the settings, creates the window through Startup and
// handles events until the records are in. Bad arguments and failed starts are thrown as
// std::runtime_error.
Options::Options(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Everything after a bare "--" is kept as it stands in m_rest, even words that begin with
        // "--".
        if (argument == QLatin1String("--")) {
            m_rest = arguments.mid(i + 1);
            return;
        }
        // An option needs a value after it, so a name in last place is refused. The value may
        // itself begin with dashes: in "--a --b", "--b" is the value of a.
        if (!argument.startsWith(QLatin1String("--")) || i + 1 >= arguments.size())
            throw std::runtime_error("bad argument: " + argument.toStdString());
        // The increment steps onto the value, and the loop then moves to the next name. Repeated
        // options add to the list, in order.
        m_values[argument.mid(2)].append(arguments[++i]);
    }
}

QString Options::value(const QString &name, const QString &fallback) const
{
    const QStringList list = m_values.value(name);
    // The last of several values wins: "--n 1 --n 2" gives 2.
    return list.isEmpty() ? fallback : list.last();
}

QStringList Options::values(const QString &name) const
{
    return m_values.value(name);
}

int Options::number(const QString &name, int fallback) const
{
    bool ok = false;
    // The local variable hides the method of the same name, hence this->. A missing option reads
    // as empty text, which fails to convert and so gives the fallback, as "12x" does.
    const int value = this->value(name).toInt(&ok);
    return ok ? value : fallback;
}

Database Database::parse(const QString &text)
{
    Database database;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        database.kind = Kind::SQLite;
        // Only the seven characters of the prefix are cut, so a file path may contain colons.
        database.file = text.mid(7);
        return database;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    // The form is pg:host:port:name. A host written with colons of its own gives more than four
    // parts and is refused.
    if (parts.size() != 4 || parts[0] != QLatin1String("pg"))
        throw std::runtime_error("bad database: " + text.toStdString());
    database.kind = Kind::PostgreSQL;
    database.host = parts[1];
    database.port = parts[2].toInt();
    database.name = parts[3];
    database.user = qEnvironmentVariable("PGUSER", QStringLiteral("postgres"));
    database.password = qEnvironmentVariable("PGPASSWORD");
    return database;
}

QString Database::backendName() const
{
    return kind == Kind::SQLite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
}

QString Database::connectionString() const
{
    if (kind == Kind::SQLite)
        return QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(file);
    // The last three texts go in with one arg call, so a "%1" inside the password is not taken for
    // a placeholder.
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3;User "
                          "ID=%4;Password=\"%5\"")
        .arg(host)
        .arg(port)
        .arg(name, user, password);
}

QSqlDatabase Database::open(const QString &connectionName) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(
        kind == Kind::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), connectionName);
    if (kind == Kind::SQLite) {
        db.setDatabaseName(file);
        // Waits up to five seconds for another connection's lock instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setHostName(host);
        db.setPort(port);
        db.setDatabaseName(name);
        db.setUserName(user);
        db.setPassword(password);
    }
    if (!db.open())
        throw std::runtime_error("cannot open the baseline connection: " +
                                 db.lastError().text().toStdString());
    return db;
}

void writeSettings(const QString &path, const Database &database, quint16 devicePort,
                   const QString &journal)
{
    if (journal.isEmpty())
        throw std::runtime_error("a station of the benchmark needs a journal of its own");
    // QSettings keeps the keys already in a file, so an old file is removed to leave only the
    // values written here.
    QFile::remove(path);
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Cihaz/Adres"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Cihaz/Port"), QString::number(devicePort));
        ini.setValue(QStringLiteral("Veritabani/Baglanti"), database.connectionString());
        ini.setValue(QStringLiteral("Veritabani/DosyaOlustur"), QStringLiteral("1"));
        ini.setValue(QStringLiteral("Istasyon/Gunluk"), journal);
        ini.sync();
    }
    // The file must exist before its permissions can be set, hence the sync above. Only the owner
    // may read it, since the connection string can hold a password.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

double driverReadMs(const Database &database, const QString &connectionName)
{
    double ms = 0;
    {
        // db and query live in an inner block because removeDatabase needs both gone: it warns
        // while a connection is still in use.
        QSqlDatabase db = database.open(connectionName);
        // The clock starts after opening, so the time covers running the query and reading its
        // rows, not connecting.
        const auto start = Measure::Clock::now();
        QSqlQuery query(db);
        // Rows are read once from first to last, so the driver need not keep them for moving back.
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT * FROM PSGIRIS WHERE 1=1")))
            throw std::runtime_error("the Qt driver read failed");
        const int columns = query.record().count();
        qint64 nulls = 0;
        while (query.next()) {
            // Each value is fetched, so that its conversion counts in the time; the null count
            // gives the reads a use.
            for (int column = 0; column < columns; ++column)
                nulls += query.value(column).isNull();
        }
        ms = Measure::msBetween(start, Measure::Clock::now());
        Q_UNUSED(nulls);
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ms;
}

std::unique_ptr<TFMain> startWindow(const Database &database, const QString &directory,
                                    QStringList &errors)
{
    // The recorder keeps a reference to errors after this function returns, so the caller's list
    // must outlive the recorder's use.
    ErrorReporter::setRecorder(
        [&errors](const QString &, const QString &text) { errors.append(text); });
    const QString settings = directory + QStringLiteral("/station.ini");
    writeSettings(settings, database, 4370, directory + QStringLiteral("/journal.db"));
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), settings});
    // A window may be created although errors were recorded on the way, so both are checked.
    if (!window || !errors.isEmpty())
        throw std::runtime_error("the station did not start: " +
                                 errors.join(QLatin1Char('\n')).toStdString());
    window->show();
    // The records come in from a thread of their own; the figures start once they are all in.
    while (!window->openingDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    return window;
}

QStringList readUserLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QStringList lines;
    while (!file.atEnd()) {
        // trimmed also removes the line end that readLine keeps. Blank lines and lines starting
        // with # are left out.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    return lines;
}

} // namespace Bench
