// SPDX-License-Identifier: GPL-3.0-or-later
#include "PgBouncer.h"

#include "PgServer.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

int freePort()
{
    // With no port given the system picks a free one. The probe closes on return, so the pooler
    // can bind it; 0 means failure.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

QString quoted(const QString &text)
{
    // A quote inside the text is doubled, so a"b becomes "a""b" and does not end the field early.
    return u'"' + QString(text).replace(u'"', QLatin1String("\"\"")) + u'"';
}

bool write(const QString &path, const QString &text)
{
    QFile file(path);
    // Compares bytes, not characters, since UTF-8 text can be longer than the string. The file is
    // closed on return, which flushes it before the pooler reads it.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// PgBouncer refuses to run as root: then it runs as the server's user, who gets its folder.
QStringList runAsOwner(const QString &folder, const QStringList &files)
{
    if (geteuid() != 0)
        return {};
    const passwd *owner = getpwnam("postgres");
    if (!owner)
        return {};
    // The folder is handed over as well as the files, because the pooler creates its log there. If
    // one change of owner fails, no user option is given.
    for (const QString &path : QStringList{folder} + files) {
        if (chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid) != 0)
            return {};
    }
    return {QStringLiteral("-u"), QStringLiteral("postgres")};
}

} // namespace

PgBouncer::PgBouncer(Mode mode, int poolSize)
{
    m_port = freePort();
    const QString users = m_folder.filePath(QStringLiteral("users.txt"));
    const QString ini = m_folder.filePath(QStringLiteral("pgbouncer.ini"));
    // The pooler lets clients in without a password and takes the one in the user file for its own
    // connections to the server, which is why connectionString() carries none. The mode decides
    // whether a server connection is held for a transaction or for the client's whole session.
    const QString settings =
        QStringLiteral("[databases]\n* = host=%1 port=%2\n"
                       "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = %3\n"
                       "unix_socket_dir =\nauth_type = trust\nauth_file = %4\n"
                       "pool_mode = %5\ndefault_pool_size = %6\nmax_client_conn = 200\n"
                       "server_tls_sslmode = require\nlogfile = %7\n")
            .arg(PgServer::host())
            .arg(PgServer::port())
            .arg(m_port)
            .arg(users, mode == Mode::Transaction ? QStringLiteral("transaction")
                                                  : QStringLiteral("session"))
            .arg(poolSize)
            .arg(m_folder.filePath(QStringLiteral("pgbouncer.log")));
    if (!m_folder.isValid() || m_port == 0 ||
        !write(users, quoted(PgServer::user()) + u' ' + quoted(PgServer::password()) + u'\n') ||
        !write(ini, settings)) {
        m_error = QStringLiteral("cannot write the pooler's settings");
        return;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The user option, when there is one, comes before the settings file; otherwise the file is
    // the only argument.
    m_process.start(QStringLiteral("/usr/sbin/pgbouncer"), runAsOwner(m_folder.path(), {users, ini})
                                                               << ini);
    if (!m_process.waitForStarted(10'000)) {
        m_error = QStringLiteral("pgbouncer does not start: %1").arg(m_process.errorString());
        return;
    }
    // Ready once it accepts a connection; tried again as events come, since it says so only in
    // its log.
    bool accepting = false;
    const bool settled = QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            // Each attempt blocks for at most a second and uses a new socket, which closes again
            // at once. A pooler that has exited ends the wait early, and accepting then tells that
            // apart from success.
            accepting = probe.waitForConnected(1000);
            return accepting || m_process.state() != QProcess::Running;
        },
        20'000);
    if (settled && accepting)
        return;
    // The log is added because the reason for a refused setting or user is to be found there, not
    // in the socket's error.
    m_error = QStringLiteral("pgbouncer does not accept connections: %1").arg(log());
}

PgBouncer::~PgBouncer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Up to ten seconds for an orderly end, then a kill; the last wait collects the process before
    // m_process is destroyed.
    if (!m_process.waitForFinished(10'000))
        m_process.kill();
    m_process.waitForFinished(5'000);
}

QString PgBouncer::connectionString(const QString &database) const
{
    return QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial Catalog=%2;"
                          "User ID=%3")
        .arg(m_port)
        .arg(database, PgServer::user());
}

QString PgBouncer::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("pgbouncer.log")));
    // Empty as long as the pooler has not created its log, for instance when it failed before
    // that.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
