// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Runs another program for a timing: created with posix_spawn, timed on CLOCK_MONOTONIC from
// just before its creation to the collection of its end, peak RSS from the kernel's rusage.
namespace Process {

struct Run
{
    qint64 startNs = 0; // just before the process was created
    qint64 endNs = 0;   // when its end was collected
    int status = 0;     // as from waitpid
    long maxRssKb = 0;
    QString errorOutput;

    bool succeeded() const;
    double ms() const { return double(endNs - startNs) / 1e6; }
};

qint64 monotonicNs();

// Runs argv (looked up in PATH) with standard input from and standard output to /dev/null and
// standard error to errorFile, in this process's environment; killed after timeoutSeconds.
Run spawnAndWait(const QStringList &argv, const QString &errorFile, int timeoutSeconds = 600);

} // namespace Process
