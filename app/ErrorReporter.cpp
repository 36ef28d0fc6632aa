// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorReporter.h"

#include "Texts.h"

#include "StationLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

ErrorReporter::Recorder &recorder()
{
    static ErrorReporter::Recorder instance;
    return instance;
}

bool record(const QString &title, const QString &text)
{
    if (!recorder())
        return false;
    recorder()(title, text);
    return true;
}

// The texts of the boxes open now: a failure that repeats while its box is open (an outage, a
// refused record after another) is in the log only, so an unattended door does not collect
// boxes for weeks.
QSet<QString> &openTexts()
{
    static QSet<QString> texts;
    return texts;
}

// Modal for the person at the window, but the handler that reports returns at once: a box
// that waits for a click never holds the poll or the card reads behind it.
void showBox(const QString &title, const QString &text)
{
    if (record(title, text) || openTexts().contains(text))
        return;
    auto *box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    openTexts().insert(text);
    QObject::connect(box, &QDialog::finished, [text] { openTexts().remove(text); });
    box->show();
}

// The run ends after this one: it waits for the click.
void showAndWait(const QString &title, const QString &text)
{
    if (record(title, text))
        return;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

QString className(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}

} // namespace

QString ErrorReporter::applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorReporter::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ErrorReporter::messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

void ErrorReporter::report(const QString &message)
{
    StationLog::failure(StationLog::station(), message);
    show(message);
}

void ErrorReporter::show(const QString &message)
{
    showBox(applicationTitle(), boxText(message));
}

void ErrorReporter::report(const std::exception &error)
{
    report(messageOf(error));
}

void ErrorReporter::reportFatal(const std::exception &error)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString text = QStringLiteral("Exception %1 in module %2.\n%3")
                             .arg(className(error), module, boxText(messageOf(error)));
    StationLog::failure(StationLog::station(), text);
    showAndWait(QStringLiteral("Application Error"), text);
}

void ErrorReporter::reportSettings(const QString &message)
{
    StationLog::failure(StationLog::station(), message);
    showAndWait(Texts::WindowCaption, boxText(message));
}

void ErrorReporter::setRecorder(Recorder newRecorder)
{
    recorder() = std::move(newRecorder);
}
