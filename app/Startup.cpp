#include "Startup.h"

#include "CodePage.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "Settings.h"

#include <QCommandLineParser>

namespace {

QString settingsFile(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Read the settings from <file>."),
                                    QStringLiteral("file"));
    parser.addOption(config);
    parser.addHelpOption();
    parser.process(arguments);
    return parser.isSet(config) ? parser.value(config) : Settings::defaultFilePath();
}

} // namespace

std::unique_ptr<TFMain> Startup::createMainWindow(const QStringList &arguments)
{
    try {
        const Settings settings = Settings::load(settingsFile(arguments));
        CodePage::setName(settings.codePage);
        return std::make_unique<TFMain>(settings);
    } catch (const std::exception &error) {
        ErrorReporter::reportFatal(error);
    } catch (...) {
        ErrorReporter::reportFatal(std::runtime_error("Unknown exception"));
    }
    return nullptr;
}
