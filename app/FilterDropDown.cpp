// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterDropDown.h"

#include "Texts.h"

#include <QListView>
#include <QScreen>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

// Fills a popup list with filter values and reports the one picked. Row 0 stands for no filter, so
// popup() puts values[i] at row i + 1 and choose() turns row 0 back into an empty text. The list
// is refilled on every popup() and keeps no column, so the caller has to remember which column it
// opened the list for.
constexpr int MaximumRowsShown = 15;

} // namespace

FilterDropDown::FilterDropDown(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    m_entries = new QStringListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("filterValueList"));
    m_list->setModel(m_entries);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A column of a million rows may offer as many values: one row height for all.
    m_list->setUniformItemSizes(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    connect(m_list, &QListView::clicked, this, &FilterDropDown::choose);
    connect(m_list, &QListView::activated, this, &FilterDropDown::choose);
}

void FilterDropDown::popup(const QStringList &values, const QString &current,
                           const QPoint &globalPos, int minimumWidth)
{
    m_entries->setStringList(QStringList{Texts::AllValues} + values);
    // With values A, B and current B, indexOf gives 1 and at is 2; a current not in the list gives
    // -1 + 1 = 0, the first row.
    const qsizetype at = current.isEmpty() ? 0 : values.indexOf(current) + 1;
    const QModelIndex selected = m_entries->index(int(qMax<qsizetype>(at, 0)));
    m_list->setCurrentIndex(selected);
    m_list->scrollTo(selected);
    const int rows = int(qMin<qsizetype>(m_entries->rowCount(), MaximumRowsShown));
    const int rowHeight = m_list->sizeHintForRow(0);
    resize(qMax(minimumWidth, 140), rowHeight * rows + 2 * frameWidth() + 4);
    move(globalPos);
    show();
    m_list->setFocus();
}

void FilterDropDown::choose(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    hide();
    // Decided by row, not by text, so a column value that reads like the first entry still
    // filters.
    emit chosen(index.row() == 0 ? QString() : index.data().toString());
}
