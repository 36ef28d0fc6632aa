// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveFilePrompt.h"

#include "ExportFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

SaveFilePrompt::Responder &responder()
{
    static SaveFilePrompt::Responder instance;
    return instance;
}

// A suggested file in a folder that does not exist goes to the default export folder; the
// dialog would open in the working folder otherwise.
QString pathInExistingFolder(const QString &suggestedPath)
{
    const QFileInfo suggested(suggestedPath);
    if (suggested.dir().exists())
        return suggestedPath;
    return QDir(defaultExportFolder()).filePath(suggested.fileName());
}

} // namespace

QString SaveFilePrompt::ask(QWidget *parent, const QString &caption, const QString &suggestedPath,
                            const QString &nameFilter)
{
    const QString path = pathInExistingFolder(suggestedPath);
    if (responder())
        return responder()(path);
    QFileDialog dialog(parent, caption, path, nameFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QFileInfo(suggestedPath).suffix());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void SaveFilePrompt::setResponder(Responder newResponder)
{
    responder() = std::move(newResponder);
}
