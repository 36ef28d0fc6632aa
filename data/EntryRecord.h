// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

// One entry/exit record as the station writes it into PSGIRIS: the card holder's name, the date
// and the time of the read (WallTime milliseconds: TARIH at 00:00, SAAT on 30 December 1899)
// and the card number text.
struct EntryRecord
{
    // ACIKLAMA ("description"), named after its column: the card holder's name.
    QString aciklama;
    qint64 tarihMs = 0;
    qint64 saatMs = 0;
    QString pdksNo;

    // The record of a read at readAtMs (milliseconds since 1970 UTC), in the station's local
    // time: date and time of day come from that one instant.
    static EntryRecord fromRead(const QString &name, const QString &cardText, qint64 readAtMs);

    bool operator==(const EntryRecord &) const = default;
};

// A record kept in the station's journal until the database has it.
struct JournalEntry
{
    qint64 id = 0; // rises in the order the records were kept
    EntryRecord record;
    // An insert of it was sent whose outcome is not known: the database may hold it already.
    bool attempted = false;
    // The database refused it while the connection was fine; it waits for a person.
    bool refused = false;
    QString refusal = {};
    // The highest PSGIRISID before its first insert was sent (Journal::EmptyTable when PSGIRIS
    // had no row): any row of that insert has a greater one. Unknown for a record kept by an
    // older journal or taken from the device's punch log.
    std::optional<qint64> aboveId = {};
};

Q_DECLARE_METATYPE(JournalEntry)
