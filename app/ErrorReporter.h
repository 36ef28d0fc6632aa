// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>
#include <functional>

// The application's one error reporter. Every entry point (click, tick, device event, start-up)
// catches at its entry and hands the failure here; the event loop then goes on.
namespace ErrorReporter {

// Receives what would be shown: the box's title and text. Tests install one instead of the box.
using Recorder = std::function<void(const QString &title, const QString &text)>;

// The executable's file name cut at its first ".", first character kept, the rest lower case.
QString applicationTitle();
// The message with "." appended when its last character comes after "." in code order.
QString boxText(const QString &message);
QString messageOf(const std::exception &error);

// Writes the failure to the station's log and shows the error box (title: the application
// title) or gives it to the recorder. A box with the same text that is open still is not shown
// again.
void report(const QString &message);
// The box alone, for a failure the station has logged already.
void show(const QString &message);
void report(const std::exception &error);
// Settings that stop the start (a SettingsError): logged, then a box titled with the window's
// caption holding the message as it is, which says what to change.
void reportSettings(const QString &message);
// The last-resort report of a failure that ends the run: an "Application Error" box.
void reportFatal(const std::exception &error);

void setRecorder(Recorder recorder);

// Runs an entry point's work and reports any failure instead of letting it out.
template <typename Work> void guarded(Work &&work)
{
    try {
        work();
    } catch (const std::exception &error) {
        report(error);
    } catch (...) {
        report(QStringLiteral("Unknown exception"));
    }
}

} // namespace ErrorReporter
