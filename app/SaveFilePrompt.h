// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The station's box that asks for a file to write, in one place so that tests give the answer
// instead of a person.
namespace SaveFilePrompt {

// Receives the suggested path instead of the box and gives the chosen one (empty: cancelled).
using Responder = std::function<QString(const QString &suggestedPath)>;

// The file the user chose, or an empty text when the user cancelled. The suggested path's
// suffix is added to a name typed without one; an existing file is replaced only after asking.
// A suggested path in a folder that does not exist is offered in defaultExportFolder().
QString ask(QWidget *parent, const QString &caption, const QString &suggestedPath,
            const QString &nameFilter);

// An empty responder brings the box back.
void setResponder(Responder responder);

} // namespace SaveFilePrompt
