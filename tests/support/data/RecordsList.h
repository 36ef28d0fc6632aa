// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class AttendanceDataSet;
class TADOConnection;
struct EntryRecord;

// The records list (tGirisCikis) in a test: opened as the station opens it, and written to as a
// test needs (the station itself writes through its journal's delivery).
namespace RecordsList {

// Opens the list streamed (OpenStreamed) and waits until the read ended: empty when every row
// was read, otherwise the text of openFailed() or of the wait running out after timeoutMs.
QString open(AttendanceDataSet &list, const QString &connectionString, int timeoutMs = 60'000);

// Inserts the record's ACIKLAMA, TARIH, SAAT and PDKSNO into PSGIRIS through connection (which
// connects again once when its link was lost) and appends it to the list as a stored row, the
// current one. Throws the provider's message; the list stays as it was then.
void write(TADOConnection &connection, AttendanceDataSet &list, const EntryRecord &record);

} // namespace RecordsList
