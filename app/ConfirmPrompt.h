// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The station's confirmation box (OK and Cancel), in one place so that tests answer it instead
// of a person.
namespace ConfirmPrompt {

// Receives the question instead of the box and gives the answer (true: OK).
using Responder = std::function<bool(const QString &text)>;

// True when the user answers OK.
bool ask(QWidget *parent, const QString &text);

// An empty responder brings the box back.
void setResponder(Responder responder);

} // namespace ConfirmPrompt
