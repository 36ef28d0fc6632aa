#pragma once

#include <QStringList>

#include <memory>

class TFMain;

namespace Startup {

// Reads the settings (--config FILE, or the per-user file) and creates the main window. A
// failure that is not the database's own ends the run: it is reported as an application error
// and nullptr comes back.
std::unique_ptr<TFMain> createMainWindow(const QStringList &arguments);

} // namespace Startup
