#pragma once

#include <QString>

#include <memory>

class Journal;
class QLockFile;

// The station's journal with its lock held: a second station on the same journal would deliver
// its records twice, so the journal is locked for the life of the station.
struct StationJournal
{
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<Journal> journal;

    // Opens path (empty: the per-user journal) and locks it. Throws JournalError when another
    // station holds it or it cannot be opened; no card read could be kept then.
    static StationJournal open(const QString &path);

    StationJournal();
    StationJournal(StationJournal &&) noexcept;
    StationJournal &operator=(StationJournal &&) noexcept;
    ~StationJournal();
};
