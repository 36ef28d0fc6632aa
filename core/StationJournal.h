// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class Journal;

// The station's journal with its lock held: a second station on the same journal would deliver
// its records twice, so the journal is locked for the life of the station. The lock is the
// kernel's (flock on the journal file), so it ends with the process however the process ends,
// and every path to the same file (another spelling, a symbolic or a hard link) meets it.
struct StationJournal
{
    // The open journal file that carries the lock (-1: none).
    int lockDescriptor = -1;
    std::unique_ptr<Journal> journal;

    // Opens path (empty: the per-user journal) and locks it. Throws JournalError when another
    // station holds it or it cannot be opened; no card read could be kept then.
    static StationJournal open(const QString &path);
    // The file path names once symbolic links and relative steps are resolved; a file not made
    // yet is named in its folder's real place.
    static QString canonicalPath(const QString &path);

    StationJournal();
    StationJournal(StationJournal &&other) noexcept;
    StationJournal &operator=(StationJournal &&other) noexcept;
    ~StationJournal();

private:
    void release();
};
