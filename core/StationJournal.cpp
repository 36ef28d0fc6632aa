#include "StationJournal.h"

#include "Journal.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

StationJournal::StationJournal() = default;
StationJournal::StationJournal(StationJournal &&) noexcept = default;
StationJournal &StationJournal::operator=(StationJournal &&) noexcept = default;

// The journal closes before its lock is let go.
StationJournal::~StationJournal()
{
    journal.reset();
}

StationJournal StationJournal::open(const QString &path)
{
    StationJournal opened;
    const QString file = path.isEmpty() ? Journal::defaultPath() : path;
    // A first start: the lock goes next to the journal, in a folder that may not exist yet.
    QDir().mkpath(QFileInfo(file).absolutePath());
    opened.lock = std::make_unique<QLockFile>(file + QStringLiteral(".lock"));
    opened.lock->setStaleLockTime(0);
    if (!opened.lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        opened.lock->getLockInfo(&pid, &host, &application);
        throw JournalError(QStringLiteral("The journal %1 is in use by another station "
                                          "(process %2)")
                               .arg(file)
                               .arg(pid));
    }
    opened.journal = std::make_unique<Journal>(file);
    return opened;
}
