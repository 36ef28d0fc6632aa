// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowEnd.h"

#include "Main.h"
#include "StationLog.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

TFMain *windowToStop = nullptr;
int hooksRegistered = 0;
// Each arming is one more entry in the C library's exit list; a few cover the start-up's loads.
constexpr int MaxHooks = 8;

void stopBeforeStatics()
{
    TFMain *window = std::exchange(windowToStop, nullptr);
    if (!window)
        return;
    StationLog::warning(StationLog::station(),
                        QStringLiteral("Ekran bağlantısı koptu: istasyon durduruluyor; pencereyi "
                                       "yeniden açın"));
    window->stopForExit();
    std::fflush(nullptr);
    // Exit code 1, as the display plugin would have ended it.
    std::_Exit(1);
}

} // namespace

void WindowEnd::closeBoxes(const QWidget &window)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == &window || !widget->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
        else
            widget->close();
    }
}

void WindowEnd::stopStationAtExit(TFMain &window)
{
    windowToStop = &window;
    armAgain();
}

void WindowEnd::armAgain()
{
    if (!windowToStop || hooksRegistered >= MaxHooks)
        return;
    if (std::atexit(stopBeforeStatics) == 0)
        ++hooksRegistered;
}

void WindowEnd::disarm()
{
    windowToStop = nullptr;
}
