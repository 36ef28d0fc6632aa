// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Settings.h"

// What the settings name on this computer, checked before the station opens its journal, its
// database or a link to the device: a mistake there stops the start with a message instead of
// a journal or a database made somewhere nobody looks, while the device keeps its reads.
namespace StartChecks {

// Throws SettingsError, naming the file and the setting, when:
// - [Istasyon] Gunluk names a file whose folder does not exist, or that is no plain file;
// - [Veritabani] Baglanti names an SQLite file that does not exist (and DosyaOlustur=1 does not
//   ask for a new one, in a folder that exists), that is no plain file, that is no SQLite
//   database or that holds no table PSGIRIS.
// The station's own choices (no Gunluk, no Data Source) are made where it wants them.
void verify(const Settings &settings);

} // namespace StartChecks
