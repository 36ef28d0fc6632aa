#include "SaveFilePrompt.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

SaveFilePrompt::Responder &responder()
{
    static SaveFilePrompt::Responder instance;
    return instance;
}

} // namespace

QString SaveFilePrompt::ask(QWidget *parent, const QString &caption, const QString &suggestedPath,
                            const QString &nameFilter)
{
    if (responder())
        return responder()(suggestedPath);
    QFileDialog dialog(parent, caption, suggestedPath, nameFilter);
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
