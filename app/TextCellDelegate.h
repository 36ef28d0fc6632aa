// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>

// Cell editor of the card grid: a line edit that takes at most the field's size in characters
// (the model's maxLength). Every keystroke is handed to the model at once, so the list's pending
// change always holds what the editor shows: a card read that finishes the change stores it.
class TextCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // Failures of the list are reported, not thrown into the view.
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;

    // The open editor, nullptr when none.
    QWidget *openEditor() const { return m_editor; }

private:
    mutable QPointer<QLineEdit> m_editor;
};
