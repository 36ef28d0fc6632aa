// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationJournal.h"

#include "Journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

StationJournal::StationJournal() = default;

StationJournal::StationJournal(StationJournal &&other) noexcept
    : lockDescriptor(std::exchange(other.lockDescriptor, -1)), journal(std::move(other.journal))
{}

StationJournal &StationJournal::operator=(StationJournal &&other) noexcept
{
    if (this != &other) {
        release();
        lockDescriptor = std::exchange(other.lockDescriptor, -1);
        journal = std::move(other.journal);
    }
    return *this;
}

StationJournal::~StationJournal()
{
    release();
}

// The journal closes before its lock is let go.
void StationJournal::release()
{
    journal.reset();
    if (lockDescriptor >= 0)
        ::close(std::exchange(lockDescriptor, -1));
}

QString StationJournal::canonicalPath(const QString &path)
{
    const QFileInfo file(path);
    if (file.exists())
        return file.canonicalFilePath();
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return QDir(folder).filePath(file.fileName());
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

StationJournal StationJournal::open(const QString &path)
{
    StationJournal opened;
    // A first start: the journal's folder may not exist yet.
    QDir().mkpath(QFileInfo(path.isEmpty() ? Journal::defaultPath() : path).absolutePath());
    const QString file = canonicalPath(path.isEmpty() ? Journal::defaultPath() : path);
    // The journal file itself carries the lock: a hard link or any other name of it is the same
    // file to the kernel. SQLite's own locks are of another kind (fcntl) and do not meet this one.
    opened.lockDescriptor =
        ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened.lockDescriptor < 0)
        throw JournalError(
            QStringLiteral("The journal %1 cannot be opened: %2").arg(file, systemError(errno)));
    if (::flock(opened.lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        throw JournalError(error == EWOULDBLOCK
                               ? QStringLiteral("The journal %1 is kept by another station "
                                                "running now")
                                     .arg(file)
                               : QStringLiteral("The journal %1 cannot be locked: %2")
                                     .arg(file, systemError(error)));
    }
    opened.journal = std::make_unique<Journal>(file);
    return opened;
}
