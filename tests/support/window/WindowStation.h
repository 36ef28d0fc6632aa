// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>

class Simulator;
class TFMain;

// What a test's station is set to: the settings file the window is started with.
struct StationSettings
{
    QString address = QStringLiteral("127.0.0.1");
    QString port;
    QString connectionString;
    QString journalPath;
    // Cihaz/OtomatikBaglan=1: the window connects on its own.
    bool autoConnect = false;
    // Further keys, such as "Cihaz/Anahtar".
    QList<std::pair<QString, QVariant>> extra = {};
};

// The station's window as the program starts it, for a test: the settings file written (only
// its owner may read it, as the station requires), the window created from
// "kapikarti --config FILE", and the helpers most tests use on it.
namespace WindowStation {

// Writes the settings to iniPath (replacing the file) and creates the window; null when the
// window refuses to start.
std::unique_ptr<TFMain> create(const QString &iniPath, const StationSettings &settings);
// Waits until the window has opened its lists (or failed to); false after a minute.
bool waitForOpening(const TFMain &window);
// Presses "Bağlan"; true when the button went off (the link is up or being made).
bool pressConnect(TFMain &window);
// Holds a card to the simulator's reader and lets the window poll once; false when the
// simulator did not queue the event.
bool readCard(Simulator &device, TFMain &window, const QString &card);
// The log tab's lines, without the warning of a plain device link, which comes once per run
// with whichever test connects first (tst_securelink checks it).
QStringList logLines(const TFMain &window);

} // namespace WindowStation
