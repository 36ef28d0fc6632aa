// SPDX-License-Identifier: GPL-3.0-or-later
// What the PostgreSQL roads hand the server: no value of the setting adds a connection option or
// turns the server check off, against a peer that records the startup packets it receives; and
// the ODBC driver leaves no log file behind (against the server of scripts/test).
#include "DatabaseError.h"
#include "OdbcDriverLogs.h"
#include "PgServer.h"
#include "TADOConnection.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One connection as the peer saw it.
struct Session
{
    // Set by the TLS request alone. A GSS encryption request gets the same 'N' but leaves this
    // false.
    bool sslRequested = false;
    // True once a protocol 3 startup packet came, even if the client hangs up before it sends a
    // password.
    bool started = false;
    QMap<QString, QString> parameters; // of the startup packet
    QString password;
    // Set for the test's own connection from awaitPeer(), which is no login attempt.
    bool marker = false;
};

// A PostgreSQL server in the small: it refuses TLS ('N'), records the startup packet's
// parameters, asks for the password in clear text, records it and refuses the login. It serves
// one connection at a time, in the order they came.
class StartupRecorder : public QThread
{
public:
    static constexpr quint32 SslRequest = 80877103;
    static constexpr quint32 GssRequest = 80877104;
    // Major version 3 in the upper 16 bits, minor version 0 in the lower: 3 * 65536.
    static constexpr quint32 Protocol3 = 196608;
    // Sent by awaitPeer() in the place of a request code. It must differ from the three codes
    // above, as serve() tells packets apart by this number alone.
    static constexpr quint32 Marker = 1234567;

    // Returns only after run() has stored the port. The semaphore also orders that write before
    // later reads, which is why port() needs no lock.
    StartupRecorder()
    {
        start();
        m_ready.acquire();
    }
    // The thread must end before the members it uses are destroyed. run() looks at the flag
    // between connections, so this waits about 100 ms when idle and longer while a client is being
    // served.
    ~StartupRecorder() override
    {
        m_stop.storeRelaxed(1);
        wait();
    }

    quint16 port() const { return m_port; }
    // Returns a copy taken under the lock, so the caller can go through it while the thread
    // appends more.
    QList<Session> sessions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sessions;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_sessions.clear();
    }

protected:
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to this thread. No event
        // loop runs here, so all socket work goes through the blocking waitFor calls.
        QTcpServer server;
        // With no port named the system picks a free one, which is read back on the next line.
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        m_ready.release();
        while (!m_stop.loadRelaxed()) {
            if (!server.waitForNewConnection(100))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            Session session = serve(*socket);
            // Locked only after serve() is done, so a slow client never blocks sessions(). The
            // client may therefore read its refusal before its session is in the list, which is
            // why the test calls awaitPeer().
            QMutexLocker lock(&m_mutex);
            m_sessions << session;
        }
    }

private:
    // TCP may deliver a packet in pieces, so this collects until the size is met. The 10 seconds
    // apply to each wait, not to the whole read. False means that the client closed or stayed
    // silent.
    static bool readExactly(QTcpSocket &socket, qint64 size, QByteArray &out)
    {
        out.clear();
        while (out.size() < size) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
                return false;
            out += socket.read(size - out.size());
        }
        return true;
    }
    // The length field counts its own four bytes, hence the - 4: a packet of length 8 leaves a
    // body of 4. Startup packets carry no type byte; for the password message the caller has to
    // read that byte first.
    static bool readPacket(QTcpSocket &socket, QByteArray &body)
    {
        QByteArray length;
        if (!readExactly(socket, 4, length))
            return false;
        return readExactly(socket, qFromBigEndian<quint32>(length.constData()) - 4, body);
    }
    // Without an event loop nothing would flush the write buffer later, so the wait is part of
    // sending.
    static void send(QTcpSocket &socket, const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(10000);
    }
    // The length covers itself and the body but not the type byte: a body of 4 gives length 8 and
    // 9 bytes in all.
    static QByteArray message(char type, const QByteArray &body)
    {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(body.size() + 4, length.data());
        return type + length + body;
    }

    // Handles one connection to its end. A client that goes away after the 'N' makes readPacket()
    // fail, and the session returned then has sslRequested set and started false.
    static Session serve(QTcpSocket &socket)
    {
        Session session;
        QByteArray body;
        while (readPacket(socket, body) && body.size() >= 4) {
            const quint32 code = qFromBigEndian<quint32>(body.constData());
            if (code == SslRequest || code == GssRequest) {
                // Or-ed so that a GSS request after a TLS request does not erase the mark.
                session.sslRequested = session.sslRequested || code == SslRequest;
                send(socket, "N");
                // After an 'N' the client may send its next request or its startup packet on the
                // same connection.
                continue;
            }
            if (code == Marker) {
                session.marker = true;
                return session;
            }
            if (code != Protocol3)
                return session;
            session.started = true;
            // Names and values alternate, each ended by a zero byte, and an empty name ends the
            // list. "user\0u\0database\0d\0\0" splits into user, u, database, d and two empty
            // fields, so the loop stops at i = 4. An empty value does not stop it.
            const QList<QByteArray> fields = body.mid(4).split('\0');
            for (qsizetype i = 0; i + 1 < fields.size() && !fields[i].isEmpty(); i += 2)
                session.parameters.insert(QString::fromUtf8(fields[i]),
                                          QString::fromUtf8(fields[i + 1]));
            // Authentication code 3 asks for the password in clear text, so it can be compared
            // with the setting as it stands.
            QByteArray cleartext(4, '\0');
            qToBigEndian<quint32>(3, cleartext.data());
            send(socket, message('R', cleartext));
            QByteArray type;
            if (readExactly(socket, 1, type) && type == "p" && readPacket(socket, body))
                session.password = QString::fromUtf8(body.left(body.indexOf('\0')));
            // The literal macro keeps the zero bytes inside the text; a plain const char * would
            // end at the first one. Each field is a letter and a zero-terminated text, and the
            // last zero closes the list.
            send(socket, message('E', QByteArrayLiteral("SFATAL\0C28P01\0Mthe test peer "
                                                        "refuses every login\0\0")));
            return session;
        }
        return session;
    }

    mutable QMutex m_mutex;
    QList<Session> m_sessions;
    QSemaphore m_ready;
    QAtomicInt m_stop;
    quint16 m_port = 0;
};

// In double quotes, as the setting writes a value that holds ";" or quotes.
QString quoted(const QString &value)
{
    // Doubles inner quotes, so a"b becomes "a""b".
    return u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Reaches: the peer sees the connection. Refused: Open() fails with a message naming the setting,
// and nothing is sent. Unreachable: Open() fails and the peer sees nothing, whatever the message.
enum class Outcome { Reaches, Refused, Unreachable };
enum class Road { Qpsql, Odbc };

// An empty result means that Open() did not throw.
QString errorOf(TADOConnection &connection)
{
    try {
        connection.Open();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The psqlodbc_* and mylog_* files of this process in the temp folder.
QStringList driverLogsOfThisProcess()
{
    const QString pid = QString::number(::getpid());
    QStringList logs;
    for (const QString &name :
         QDir(QStringLiteral("/tmp")).entryList({"psqlodbc_*", "mylog_*"}, QDir::Files)) {
        if (name.endsWith(pid + QStringLiteral(".log")))
            logs << name;
    }
    return logs;
}

} // namespace

// Test data columns carry these enums inside a QVariant. The macro has to stand at global scope,
// hence after the namespace.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Road)

class TestConnectOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // As the station's start does.
        QVERIFY(OdbcDriverLogs::keepOff());
    }

    void noValueAddsAnOption_data();
    void noValueAddsAnOption();
    void odbcDriverLeavesNoLogFile();

private:
    // Waits until the peer served every connection made so far: it serves them in order, so
    // once a marker connection made now is served, so is each one before it.
    void awaitPeer()
    {
        QTcpSocket marker;
        marker.connectToHost(QHostAddress::LocalHost, m_peer.port());
        QVERIFY(marker.waitForConnected(10000));
        // A whole packet of 8 bytes: the length, which counts itself, and the marker code. serve()
        // returns on it without an answer.
        QByteArray packet(8, '\0');
        qToBigEndian<quint32>(8, packet.data());
        qToBigEndian<quint32>(StartupRecorder::Marker, packet.data() + 4);
        marker.write(packet);
        QVERIFY(marker.waitForBytesWritten(10000));
        // The empty check guards last(). The 30 seconds leave room for an earlier connection to
        // sit through a 10 second read wait in serve().
        QTRY_VERIFY_WITH_TIMEOUT(!m_peer.sessions().isEmpty() && m_peer.sessions().last().marker,
                                 30000);
    }

    // Shared by all rows, so each row clears the sessions before it connects.
    StartupRecorder m_peer;
};

void TestConnectOptions::noValueAddsAnOption_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Outcome>("outcome");

    // Each separator or quoting character, with an attempt to add options behind it.
    const QList<std::pair<const char *, QString>> characters{
        {"semicolon", u";"_s},
        {"blank", u" "_s},
        {"quote", u"'"_s},
        {"backslash", u"\\"_s},
        {"backslash quote", u"\\'"_s},
        {"double quote", u"\""_s},
        {"tab", u"\t"_s},
        {"equals", u"="_s},
        {"brace", u"}"_s},
    };
    const QStringList keys{u"host"_s,     u"port"_s,          u"Initial Catalog"_s, u"User ID"_s,
                           u"Password"_s, u"SSL Root Cert"_s, u"SSL Mode"_s};
    // 2 roads, 2 modes, 7 keys and 9 characters give 252 rows.
    for (const Road road : {Road::Qpsql, Road::Odbc}) {
        for (const QString &mode : {u"disable"_s, u"verify-full"_s}) {
            for (const QString &key : keys) {
                for (const auto &[name, c] : characters) {
                    // For the semicolon: v;application_name=evil;sslmode=disable. Taken apart, it
                    // would show at the peer as an extra startup parameter, or as a login without
                    // a TLS request under verify-full.
                    const QString value =
                        u"v"_s + c + u"application_name=evil"_s + c + u"sslmode=disable"_s;
                    // The ODBC driver of PostgreSQL keeps the braces of a braced value (the
                    // password's aside), and each value here holds a "=": refused on that road.
                    const bool braced =
                        key == u"host"_s || key == u"Initial Catalog"_s || key == u"User ID"_s;
                    // The order of the branches matters: a host on the ODBC road is caught as
                    // braced, so Unreachable is left to QPSQL, where the altered address names no
                    // host.
                    Outcome outcome = Outcome::Reaches;
                    if (key == u"port"_s || key == u"SSL Mode"_s ||
                        (key == u"SSL Root Cert"_s && c == u";"_s))
                        outcome = Outcome::Refused;
                    else if (road == Road::Odbc && braced)
                        outcome = Outcome::Refused;
                    else if (key == u"host"_s)
                        outcome = Outcome::Unreachable;
                    QTest::addRow("%s, %s, %s, %s", road == Road::Qpsql ? "QPSQL" : "ODBC",
                                  qPrintable(mode), qPrintable(key), name)
                        << road << mode << key << value << outcome;
                }
            }
        }
    }
}

void TestConnectOptions::noValueAddsAnOption()
{
    QFETCH(Road, road);
    QFETCH(QString, mode);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(Outcome, outcome);
    if (road == Road::Odbc && !QSqlDatabase::isDriverAvailable(u"QODBC"_s))
        QSKIP("Qt's ODBC driver is not installed");

    QMap<QString, QString> settings{{u"Initial Catalog"_s, u"d"_s},
                                    {u"User ID"_s, u"u"_s},
                                    {u"Password"_s, u"p"_s},
                                    {u"SSL Mode"_s, mode}};
    QString host = u"127.0.0.1"_s;
    QString port = QString::number(m_peer.port());
    // Host and port keep their good start and get the value appended, since both travel in the one
    // Data Source. The other keys are replaced whole, and SSL Root Cert is present only in its own
    // rows.
    if (key == u"host"_s)
        host = u"127.0.0.1"_s + value;
    else if (key == u"port"_s)
        port += value;
    else
        settings[key] = value;
    QString text = road == Road::Qpsql ? u"Provider=PostgreSQL"_s
                                       : u"Provider=SQLOLEDB.1;Driver=PostgreSQL Unicode"_s;
    text += u";Data Source="_s + quoted(host + u',' + port);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        text += u';' + it.key() + u'=' + quoted(it.value());

    m_peer.clear();
    TADOConnection connection(nullptr, u"DB"_s);
    connection.setConnectionString(text);
    const QString error = errorOf(connection);
    QVERIFY2(!error.isEmpty(), "the peer refuses every login");
    // Needed before the "nothing was sent" checks too: without it an empty list could just mean
    // that the peer had not got that far.
    awaitPeer();
    QList<Session> sessions = m_peer.sessions();
    sessions.removeLast(); // the marker

    // Host and port are written as one Data Source, so a refusal names that key.
    const QString refusedKey = key == u"host"_s || key == u"port"_s ? u"Data Source"_s : key;
    if (outcome == Outcome::Refused) {
        // Ties the failure to the check of the setting; a driver's own connection error would not
        // begin like this.
        QVERIFY2(
            error.startsWith(u"Veritabanı bağlantı ayarındaki \"%1\" değeri"_s.arg(refusedKey)),
            qPrintable(error));
        QVERIFY(sessions.isEmpty());
        return;
    }
    if (outcome == Outcome::Unreachable) {
        QVERIFY(sessions.isEmpty());
        return;
    }
    QVERIFY2(!sessions.isEmpty(), qPrintable(error));
    // A driver may connect more than once for one Open(), so every session has to hold.
    for (const Session &session : std::as_const(sessions)) {
        if (mode == u"verify-full"_s) {
            // The server said it has no TLS: nothing more may follow.
            QVERIFY(session.sslRequested);
            QVERIFY(!session.started);
            continue;
        }
        QVERIFY(!session.sslRequested);
        QVERIFY(session.started);
        const QMap<QString, QString> expected{{u"user"_s, settings[u"User ID"_s]},
                                              {u"database"_s, settings[u"Initial Catalog"_s]}};
        // Compares the whole map, so one added parameter such as application_name fails the row.
        // In the User ID and Initial Catalog rows the odd value must also arrive unchanged.
        QCOMPARE(session.parameters, expected);
        QCOMPARE(session.password, settings[u"Password"_s]);
    }
}

// Debian's odbcinst.ini turns the PostgreSQL ODBC driver's communication log on; the station
// still leaves no log file of it anywhere.
void TestConnectOptions::odbcDriverLeavesNoLogFile()
{
    if (!PgServer::configured())
        QSKIP("KAPIKARTI_PG_HOST is not set");
    if (!QSqlDatabase::isDriverAvailable(u"QODBC"_s))
        QSKIP("Qt's ODBC driver is not installed");
    PgServer server;
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    // Only a note, not a skip: where the log is off anyway, the test passes without showing much.
    QFile system(u"/etc/odbcinst.ini"_s);
    if (system.open(QIODevice::ReadOnly) && !system.readAll().contains("CommLog=1"))
        qInfo("The system's odbcinst.ini does not turn the driver's log on here");

    // Taken before this test connects, so the comparison below shows the names of files added
    // here.
    const QStringList before = driverLogsOfThisProcess();
    {
        // The inner scope destroys the connection before the folder is read again, so files
        // written on closing count too.
        TADOConnection connection(nullptr, u"DB"_s);
        connection.setConnectionString(server.connectionString(PgServer::Access::Odbc));
        connection.Open();
        QVERIFY(connection.connected());
        connection.Close();
    }
    QCOMPARE(driverLogsOfThisProcess(), before);
    // Covers the ODBC rows that ran earlier in this same process, whose files would already be in
    // the first list.
    QVERIFY(before.isEmpty());
}

QTEST_GUILESS_MAIN(TestConnectOptions)
#include "tst_connectoptions.moc"
