// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>

// What can go wrong between the station and a contactless card reader.
enum class PcscFault {
    // pcscd cannot be reached (not running, or not installed).
    NoService,
    // pcscd went away while the station was watching (stopped, crashed or restarted).
    ServiceLost,
    // No reader is plugged in (and none was named).
    NoReader,
    // The named reader is not there; the detail is its name.
    ReaderMissing,
    // A watched reader went away (unplugged); the detail is its name.
    ReaderRemoved,
    // A card was seen but its UID could not be read (no answer to GET DATA, a refusal, taken
    // away too soon); the detail says which reader and why.
    CardUnreadable,
    // Any other PC/SC failure; the detail is its text.
    Failure,
};

Q_DECLARE_METATYPE(PcscFault)
