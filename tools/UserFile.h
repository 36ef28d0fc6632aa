// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Messages.h"

#include <QList>
#include <QString>

#include <optional>

// The simulator's users, as text: one user a line, `CARD;NAME`; an empty CARD is a user
// without a card. Lines starting with `#` and blank lines are skipped.
namespace UserFile {

// One `CARD;NAME` line; the enrol number is left 0 for the caller to give.
std::optional<DeviceProtocol::UserRecord> parseLine(const QString &line, QString *error);
// Enrol numbers 1, 2, 3... in file order.
std::optional<QList<DeviceProtocol::UserRecord>> read(const QString &path, QString *error);

} // namespace UserFile
