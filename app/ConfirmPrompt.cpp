// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfirmPrompt.h"

#include "Texts.h"

#include <QMessageBox>

namespace {

// Holds the one responder that ask and setResponder share, empty until one is set. While it holds
// a function, ask hands the question to it and opens no box.
ConfirmPrompt::Responder &responder()
{
    static ConfirmPrompt::Responder instance;
    return instance;
}

} // namespace

// Cancelling or closing the box gives a result other than Ok and so counts as no.
bool ConfirmPrompt::ask(QWidget *parent, const QString &text)
{
    if (responder())
        return responder()(text);
    // The station's confirmation: titled "Confirm", OK first and default.
    return QMessageBox::question(parent, Texts::ConfirmTitle, text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

void ConfirmPrompt::setResponder(Responder newResponder)
{
    responder() = std::move(newResponder);
}
