// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;
class TFMain;

// The ways the window's run ends besides its close button.
namespace WindowEnd {

// SIGTERM or SIGINT: the open boxes close first (a question answers as with Cancel), so that
// closing the window ends the event loop as its close button does.
void closeBoxes(const QWidget &window);

// A lost display ends the process from inside the event loop (the display plugin calls exit()),
// where no destructor of the window runs. Armed, an exit hook then stops the station (the
// delivery and the records' read, their threads joined, the journal closed) and ends the process
// with code 1 before any static is destroyed. Arming again registers the hook after everything
// loaded since (drivers, their statics), so that it runs before their destructors.
void stopStationAtExit(TFMain &window);
void armAgain();
// main() is returning: the window's own destructor stops the station; the hook does nothing.
void disarm();

} // namespace WindowEnd
