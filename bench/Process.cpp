// SPDX-License-Identifier: GPL-3.0-or-later
#include "Process.h"

#include <QFile>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs one child process to its end and gathers its times, wait status, peak memory and error text
// into a Run. The calling thread blocks in wait4 while a second thread counts down the time limit
// and kills the child when it runs out. A killed child comes back as an ordinary Run whose status
// names the signal, so callers learn of it through succeeded() and not through an exception; an
// exception means that the program could not be started.
extern char **environ;

namespace Process {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Run spawnAndWait(const QStringList &argv, const QString &errorFile, int timeoutSeconds)
{
    std::vector<QByteArray> storage;
    std::vector<char *> args;
    for (const QString &argument : argv)
        storage.push_back(argument.toLocal8Bit());
    // args holds bare pointers into storage, so storage must stay alive and unchanged until
    // posix_spawnp has returned.
    for (QByteArray &argument : storage)
        args.push_back(argument.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray errorPath = errorFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    Run run;
    pid_t pid = 0;
    run.startNs = monotonicNs();
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + argv.value(0).toStdString());

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers a child that ends before this thread starts waiting: finished is
        // already true, so no notification is missed and nothing is killed.
        if (!done.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return finished; }))
            kill(pid, SIGKILL);
    });
    rusage usage{};
    int status = 0;
    // A signal that interrupts the wait is not the end of the child, so the call is repeated.
    // wait4 also fills in the resource usage of this one child.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.endNs = monotonicNs();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    run.status = status;
    run.maxRssKb = usage.ru_maxrss;
    QFile output(errorFile);
    if (output.open(QIODevice::ReadOnly))
        run.errorOutput = QString::fromLocal8Bit(output.readAll());
    return run;
}

bool Run::succeeded() const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Process
