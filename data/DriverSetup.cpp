// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverSetup.h"

#include "DatabaseError.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Endpoint
{
    QString host; // may carry "\instance" for SQL Server
    QString port; // empty when not given
};

// "host", "host,port", "host:port", "tcp:host,port", "host\instance".
Endpoint splitDataSource(QString dataSource)
{
    dataSource = dataSource.trimmed();
    if (dataSource.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        dataSource = dataSource.mid(4);
    qsizetype separator = dataSource.lastIndexOf(u',');
    if (separator < 0 && dataSource.count(u':') == 1)
        separator = dataSource.indexOf(u':');
    if (separator < 0)
        return {dataSource, {}};
    return {dataSource.left(separator).trimmed(), dataSource.mid(separator + 1).trimmed()};
}

bool isTrue(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1");
}

bool isProvider(const QString &provider, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (provider.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A value for libpq's connection options, always in single quotes: libpq ends a bare value at
// any white space, and a quote or a backslash inside is escaped.
QString libpqValue(const QString &value)
{
    return u'\'' + QString(value).replace(u"\\"_s, u"\\\\"_s).replace(u"'"_s, u"\\'"_s) + u'\'';
}

[[noreturn]] void refuseValue(const char *key, const QString &what)
{
    throw DatabaseError(u"Veritabanı bağlantı ayarındaki \"%1\" değeri kullanılamaz: %2"_s.arg(
        QString::fromLatin1(key), what));
}

// A NUL would cut the value short in the C strings the drivers take.
void refuseNul(const ConnectionString &settings)
{
    for (const char *key :
         {ConnectionString::DataSource, ConnectionString::InitialCatalog, ConnectionString::UserId,
          ConnectionString::Password, ConnectionString::SslMode, ConnectionString::SslRootCert,
          ConnectionString::Driver}) {
        if (settings.value(QString::fromLatin1(key)).contains(QChar(0)))
            refuseValue(key, u"boş karakter (NUL) içeriyor; değeri yeniden yazın."_s);
    }
}

// One of libpq's words or nothing: any other text (say "verify-full;sslmode=disable") is refused
// rather than passed on, so no value can weaken the server check.
QString sslMode(const ConnectionString &settings)
{
    static const QStringList modes{u"disable"_s, u"allow"_s,     u"prefer"_s,
                                   u"require"_s, u"verify-ca"_s, u"verify-full"_s};
    const QString mode =
        settings.value(QString::fromLatin1(ConnectionString::SslMode)).trimmed().toLower();
    if (!mode.isEmpty() && !modes.contains(mode)) {
        refuseValue(ConnectionString::SslMode,
                    u"disable, allow, prefer, require, verify-ca ya da verify-full yazın."_s);
    }
    return mode;
}

// Qt's PostgreSQL driver turns every ";" of its connect options into a blank, inside quotes too,
// so a path with one would reach libpq changed.
QString sslRootCert(const ConnectionString &settings)
{
    const QString path =
        settings.value(QString::fromLatin1(ConnectionString::SslRootCert)).trimmed();
    if (path.contains(u';')) {
        refuseValue(ConnectionString::SslRootCert,
                    u"\";\" içeriyor; dosyayı adında \";\" olmayan bir yola koyun."_s);
    }
    return path;
}

void refuseBraced(const char *key, const QString &value)
{
    if (DriverSetup::odbcValue(value) != value) {
        refuseValue(key, u"PostgreSQL'in ODBC sürücüsü \";\", \"{\", \"}\", \"=\" ya da baştaki "
                         "ve sondaki boşlukları değiştirerek iletir; değeri onlarsız yazın."_s);
    }
}

// Empty, or a port number: a text that is none would silently become the default port.
QString checkedPort(const QString &port)
{
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!port.isEmpty() && (!ok || number < 1 || number > 65535)) {
        refuseValue(ConnectionString::DataSource,
                    u"port bir sayı değil; sunucunun adından sonra 1 ile 65535 arasında bir "
                    "port yazın (sunucu,port)."_s);
    }
    return port;
}

// PostgreSQL's modes in FreeTDS's words: a certificate check needs its "ca file" in
// freetds.conf, which FreeTDS takes from nowhere else.
QString freeTdsEncryption(const QString &mode)
{
    if (mode == QLatin1String("disable"))
        return u"off"_s;
    if (mode == QLatin1String("allow") || mode == QLatin1String("prefer"))
        return u"request"_s;
    return u"require"_s;
}

} // namespace

DriverSetup DriverSetup::from(const ConnectionString &settings, int connectTimeoutSeconds)
{
    refuseNul(settings);
    const QString provider = settings.provider().trimmed();
    if (provider.isEmpty() || isProvider(provider, {"SQLite"}))
        return sqlite(settings);
    if (isProvider(provider, {"SQLOLEDB.1", "SQLOLEDB"}))
        return odbc(settings, connectTimeoutSeconds);
    if (isProvider(provider, {"PostgreSQL"}))
        return postgres(settings, connectTimeoutSeconds);
    throw DatabaseError(
        QStringLiteral("Provider cannot be found: '%1'. Known providers: SQLOLEDB.1, SQLite, "
                       "PostgreSQL.")
            .arg(provider));
}

QString DriverSetup::defaultSQLiteFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("personel.db"));
}

QString DriverSetup::odbcValue(const QString &value)
{
    static const QString special = QStringLiteral(";{}=");
    const bool needsBraces =
        value != value.trimmed() ||
        std::any_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); });
    if (!needsBraces)
        return value;
    return u'{' + QString(value).replace(u'}', QLatin1String("}}")) + u'}';
}

DriverSetup DriverSetup::odbc(const ConnectionString &settings, int connectTimeoutSeconds)
{
    const QString driver = settings.contains(QString::fromLatin1(ConnectionString::Driver))
                               ? settings.value(QString::fromLatin1(ConnectionString::Driver))
                               : QString::fromLatin1(DefaultOdbcDriver);
    const bool freeTds = driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive);
    const bool postgres = driver.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive);
    const Endpoint endpoint =
        splitDataSource(settings.value(QString::fromLatin1(ConnectionString::DataSource)));
    checkedPort(endpoint.port);
    const bool namedInstance = endpoint.host.contains(u'\\');
    if (postgres) {
        // The PostgreSQL ODBC driver takes the braces off a braced password only: any other
        // braced value would reach the server with its braces.
        refuseBraced(ConnectionString::DataSource, endpoint.host);
        refuseBraced(ConnectionString::InitialCatalog,
                     settings.value(QString::fromLatin1(ConnectionString::InitialCatalog)));
        refuseBraced(ConnectionString::UserId,
                     settings.value(QString::fromLatin1(ConnectionString::UserId)));
    }

    QStringList parts{u"DRIVER={"_s + QString(driver).replace(u'}', QLatin1String("}}")) + u'}'};
    auto add = [&parts](const char *key, const QString &value) {
        if (!value.isEmpty())
            parts << QLatin1String(key) + u'=' + odbcValue(value);
    };
    if (freeTds) {
        // FreeTDS takes the port apart from the host, needs a protocol version and must be told
        // to hand text over as UTF-8.
        add("SERVER", endpoint.host);
        add("PORT", endpoint.port.isEmpty() && !namedInstance ? u"1433"_s : endpoint.port);
        const QString tds = settings.value(QString::fromLatin1(ConnectionString::TdsVersion));
        add("TDS_Version", tds.isEmpty() ? QString::fromLatin1(DefaultTdsVersion) : tds);
        add("ClientCharset", u"UTF-8"_s);
        // A request (and the login) that the server stops answering ends after this long.
        add("Timeout", QString::number(RequestStallSeconds));
        add("LoginTimeout", QString::number(connectTimeoutSeconds));
    } else if (postgres) {
        add("SERVER", endpoint.host);
        add("PORT", endpoint.port);
        // Read big results through a cursor in blocks instead of buffering them whole.
        add("UseDeclareFetch", u"1"_s);
        add("Fetch", u"10000"_s);
        // Debian's driver entry turns the communication log on; this keeps it off while the
        // connection lasts, OdbcDriverLogs also for the line the driver writes at its close.
        add("CommLog", u"0"_s);
        add("Debug", u"0"_s);
    } else {
        add("SERVER",
            endpoint.port.isEmpty() ? endpoint.host : endpoint.host + u',' + endpoint.port);
    }
    add("DATABASE", settings.value(QString::fromLatin1(ConnectionString::InitialCatalog)));
    add("UID", settings.value(QString::fromLatin1(ConnectionString::UserId)));
    add("PWD", settings.password());
    if (!postgres)
        add("WSID", settings.value(QString::fromLatin1(ConnectionString::WorkstationId)));
    const QString encryption = QString::fromLatin1(ConnectionString::UseEncryption);
    const QString mode = sslMode(settings);
    if (!mode.isEmpty()) {
        const bool verify = mode.startsWith(QLatin1String("verify"));
        if (freeTds) {
            add("Encryption", freeTdsEncryption(mode));
        } else if (postgres) {
            add("SSLmode", mode);
        } else {
            add("Encrypt", mode == QLatin1String("disable") ? u"no"_s : u"yes"_s);
            if (verify)
                add("TrustServerCertificate", u"no"_s);
        }
    } else if (settings.contains(encryption)) {
        const bool encrypt = isTrue(settings.value(encryption));
        if (freeTds)
            add("Encryption", encrypt ? u"require"_s : u"off"_s);
        else if (postgres)
            add("SSLmode", encrypt ? u"require"_s : u"prefer"_s);
        else
            add("Encrypt", encrypt ? u"yes"_s : u"no"_s);
    }
    // The PostgreSQL ODBC driver hands libpq's own options through.
    if (postgres && !sslRootCert(settings).isEmpty())
        add("pqopt", u"sslrootcert="_s + libpqValue(sslRootCert(settings)));

    QStringList options{
        u"SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3"_s,
        u"SQL_ATTR_LOGIN_TIMEOUT=%1"_s.arg(connectTimeoutSeconds),
        u"SQL_ATTR_CONNECTION_TIMEOUT=%1"_s.arg(CommandTimeoutSeconds),
    };
    const QString packetSize = settings.value(QString::fromLatin1(ConnectionString::PacketSize));
    if (packetSize.toUInt() > 0)
        options << u"SQL_ATTR_PACKET_SIZE=%1"_s.arg(packetSize.toUInt());

    DriverSetup setup;
    setup.backend = Backend::Odbc;
    setup.qtDriver = u"QODBC"_s;
    // Login and password travel inside the connection string, braced as ODBC wants them; Qt's
    // own UID/PWD appending quotes differently.
    setup.databaseName = parts.join(u';');
    setup.connectOptions = options.join(u';');
    return setup;
}

QString DriverSetup::missingDriverMessage(const QString &qtDriver)
{
    const QString package = qtDriver == "QPSQL"_L1   ? u"libqt6sql6-psql"_s
                            : qtDriver == "QODBC"_L1 ? u"libqt6sql6-odbc"_s
                                                     : u"libqt6sql6-sqlite"_s;
    return u"The Qt SQL driver %1 is not installed; install the package %2 "
           "(apt install %2)."_s.arg(qtDriver, package);
}

DriverSetup DriverSetup::sqlite(const ConnectionString &settings)
{
    DriverSetup setup;
    setup.backend = Backend::SQLite;
    setup.qtDriver = u"QSQLITE"_s;
    setup.databaseName = settings.value(QString::fromLatin1(ConnectionString::DataSource));
    if (setup.databaseName.isEmpty())
        setup.databaseName = defaultSQLiteFile();
    setup.connectOptions = u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(SQLiteBusyTimeoutMs);
    return setup;
}

DriverSetup DriverSetup::postgres(const ConnectionString &settings, int connectTimeoutSeconds)
{
    const Endpoint endpoint =
        splitDataSource(settings.value(QString::fromLatin1(ConnectionString::DataSource)));
    DriverSetup setup;
    setup.backend = Backend::PostgreSQL;
    setup.qtDriver = u"QPSQL"_s;
    // Qt quotes the host, database, user and password itself; only the connect options below
    // are ours to quote.
    setup.hostName = endpoint.host;
    const QString port = checkedPort(endpoint.port);
    setup.port = port.isEmpty() ? -1 : port.toInt();
    setup.databaseName = settings.value(QString::fromLatin1(ConnectionString::InitialCatalog));
    setup.userName = settings.value(QString::fromLatin1(ConnectionString::UserId));
    setup.password = settings.password();
    // A link that dies silently (a cable, a host gone) is found by the kernel: keepalives while
    // idle, and tcp_user_timeout while sent data waits for its acknowledgement.
    QStringList options{
        u"connect_timeout=%1"_s.arg(connectTimeoutSeconds),
        u"keepalives=1"_s,
        u"keepalives_idle=%1"_s.arg(KeepaliveIdleSeconds),
        u"keepalives_interval=%1"_s.arg(KeepaliveIntervalSeconds),
        u"keepalives_count=%1"_s.arg(KeepaliveCount),
        u"tcp_user_timeout=%1"_s.arg(RequestStallSeconds * 1000),
    };
    const QString encryption = QString::fromLatin1(ConnectionString::UseEncryption);
    if (!sslMode(settings).isEmpty())
        options << u"sslmode="_s + sslMode(settings);
    else if (settings.contains(encryption) && isTrue(settings.value(encryption)))
        options << u"sslmode=require"_s;
    if (!sslRootCert(settings).isEmpty())
        options << u"sslrootcert="_s + libpqValue(sslRootCert(settings));
    setup.connectOptions = options.join(u';');
    return setup;
}
