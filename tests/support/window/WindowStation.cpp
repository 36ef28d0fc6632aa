// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowStation.h"

#include "Main.h"
#include "Simulator.h"
#include "Startup.h"

#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace WindowStation {

namespace {

// Starts the station's window from a settings file and drives it as an operator would. create()
// writes the file and hands its path to the program's own startup code; the other helpers work on
// the window that comes back. The waits run the event loop, so the window goes on working
// meanwhile.
constexpr int OpeningWaitMs = 60'000;

void writeSettings(const QString &iniPath, const StationSettings &settings)
{
    // QSettings keeps the keys it finds in a file, so a leftover one would mix old values into
    // this station's.
    QFile::remove(iniPath);
    {
        // The inner block ends the QSettings object, which writes the file; the permissions below
        // need it on disk.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Istasyon/Gunluk", settings.journalPath);
        if (settings.autoConnect)
            ini.setValue("Cihaz/OtomatikBaglan", QStringLiteral("1"));
        ini.setValue("Cihaz/Adres", settings.address);
        ini.setValue("Cihaz/Port", settings.port);
        ini.setValue("Veritabani/Baglanti", settings.connectionString);
        // The tests' SQLite files are new ones of their own.
        ini.setValue("Veritabani/DosyaOlustur", QStringLiteral("1"));
        // Written last, so an extra key replaces a value set above.
        for (const auto &[key, value] : settings.extra)
            ini.setValue(key, value);
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

std::unique_ptr<TFMain> create(const QString &iniPath, const StationSettings &settings)
{
    writeSettings(iniPath, settings);
    return Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
}

bool waitForOpening(const TFMain &window)
{
    return QTest::qWaitFor([&] { return window.openingDone(); }, OpeningWaitMs);
}

bool pressConnect(TFMain &window)
{
    window.btnBaglan->click();
    return !window.btnBaglan->isEnabled();
}

bool readCard(Simulator &device, TFMain &window, const QString &card)
{
    device.send(QStringLiteral("card ") + card);
    if (device.waitForLine(QStringLiteral("queued event")).isEmpty())
        return false;
    // Polling only after the event is queued makes one call enough, without waiting for the timer.
    window.Timer1Timer(window.Timer1);
    return true;
}

QStringList logLines(const TFMain &window)
{
    const QString text = window.Memo1->toPlainText();
    // Splitting an empty text would give one empty line instead of none.
    QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    lines.removeIf([](const QString &line) {
        return line.startsWith(QStringLiteral("Uyarı: cihaz bağlantısı şifresiz"));
    });
    return lines;
}

} // namespace WindowStation
