// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A PgBouncer of its own in front of the test script's PostgreSQL server (PgServer), started in
// the constructor on a free port and stopped in the destructor. Clients log in to the pooler
// without a password; it logs in to the server as the test user.
class PgBouncer
{
public:
    enum class Mode { Transaction, Session };

    // poolSize: server connections per database and user.
    explicit PgBouncer(Mode mode, int poolSize = 2);
    ~PgBouncer();
    PgBouncer(const PgBouncer &) = delete;
    PgBouncer &operator=(const PgBouncer &) = delete;

    // Empty when it runs and accepts connections; otherwise why not.
    const QString &error() const { return m_error; }
    int port() const { return m_port; }
    // The station's connection string for a database of the server, through the pooler.
    QString connectionString(const QString &database) const;
    // Its log so far, for a failure's message.
    QString log() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
