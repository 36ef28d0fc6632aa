// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextCellDelegate.h"

#include "ErrorReporter.h"
#include "MemDataModel.h"

#include <QAbstractProxyModel>
#include <QLineEdit>

// Opens a cell's line edit, limits its length by the model's column and emits commitData on each
// edit, which a view answers by calling setModelData. m_editor refers to the latest line edit
// until destroyEditor is called for it.
QWidget *TextCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit)
        return editor;
    // The view may show the card list's model through a sorting proxy.
    QModelIndex source = index;
    // Proxies can be stacked, so the index is mapped until a model that is no proxy is reached;
    // maxLength needs that model's column.
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(source.model()))
        source = proxy->mapToSource(source);
    if (const auto *model = qobject_cast<const MemDataModel *>(source.model())) {
        const int maxLength = model->maxLength(source.column());
        if (maxLength > 0)
            lineEdit->setMaxLength(maxLength);
    }
    auto *self = const_cast<TextCellDelegate *>(this);
    // textEdited is emitted for the user's edits but not for setText, so filling the editor from
    // the model writes nothing back.
    connect(lineEdit, &QLineEdit::textEdited, self,
            [self, lineEdit] { emit self->commitData(lineEdit); });
    m_editor = lineEdit;
    return editor;
}

void TextCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    ErrorReporter::guarded([&] { QStyledItemDelegate::setModelData(editor, model, index); });
}

void TextCellDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    // Destroying an older editor must not clear the reference to a newer one.
    if (editor == m_editor)
        m_editor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}
