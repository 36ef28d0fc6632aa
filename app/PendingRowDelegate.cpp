// SPDX-License-Identifier: GPL-3.0-or-later
#include "PendingRowDelegate.h"

#include "ModelRoles.h"

// Lets the base class fill the option from the model first, then greys the text of pending rows
// only, so that other rows keep their normal colours.
void PendingRowDelegate::initStyleOption(QStyleOptionViewItem *option,
                                         const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(ModelRoles::PendingRole).toBool())
        return;
    const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
    option->palette.setColor(QPalette::Text, grey);
    // Selected rows are drawn with HighlightedText, which needs a lighter grey of its own.
    option->palette.setColor(QPalette::HighlightedText, grey.lighter(160));
}
