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
#include <sys/stat.h>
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
    // A folder that does not exist has no canonical path: the path stays as written, and the
    // open fails on it rather than on a file of the same name in the working folder.
    if (folder.isEmpty())
        return file.absoluteFilePath();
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
    // A first start: the folder the station chose may not exist yet. A folder that the settings
    // name is never made: a mistyped one would hide the journal where nobody looks.
    if (path.isEmpty())
        QDir().mkpath(QFileInfo(Journal::defaultPath()).absolutePath());
    const QString file = canonicalPath(path.isEmpty() ? Journal::defaultPath() : path);
    struct stat status = {};
    if (::stat(QFile::encodeName(file).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        throw JournalError(QStringLiteral("Günlük %1 düz bir dosya değil (bir klasör, aygıt ya "
                                          "da FIFO); [Istasyon] Gunluk ile bir dosya adı verin.")
                               .arg(file));
    // The journal file itself carries the lock: a hard link or any other name of it is the same
    // file to the kernel. SQLite's own locks are of another kind (fcntl) and do not meet this one.
    // Only its owner reads it: it holds who passed the door when.
    opened.lockDescriptor = ::open(QFile::encodeName(file).constData(),
                                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (opened.lockDescriptor < 0)
        throw JournalError(
            QStringLiteral("Günlük %1 açılamıyor; [Istasyon] Gunluk yolunu ya da klasörün "
                           "iznini düzeltin.\n%2")
                .arg(file, systemError(errno)));
    if (::flock(opened.lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        throw JournalError(
            error == EWOULDBLOCK
                ? QStringLiteral("Günlük %1 şu anda çalışan başka bir "
                                 "istasyonda açık; her istasyona kendi günlüğünü verin.")
                      .arg(file)
                : QStringLiteral("Günlük %1 kilitlenemiyor.\n%2").arg(file, systemError(error)));
    }
    opened.journal = std::make_unique<Journal>(file);
    return opened;
}
