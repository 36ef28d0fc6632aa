// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GridView.h"

class CardFilterModel;
class DataSource;
class MemDataModel;
class TextCellDelegate;

// The card list view (DBG2): the list's own order, editable through the list's operations.
// A click opens the cell's editor at once, the caret at the click; F2 and Return open it, and a
// typed character opens it holding that character. Moving to another row stores a change (Enter
// in an editor stores it at once), Esc abandons it. Insert (no Shift, Ctrl or Alt) begins a new row
// in front of the focused one; a new row left unchanged, for another row or another control, is
// dropped. Delete or Ctrl+Delete, while no editor is open, asks "Delete record?" first. A header
// click sorts the view by that column, and each header's drop-down filters it; the list keeps its
// own order and rows.
class CardGridView : public GridView
{
    Q_OBJECT
public:
    explicit CardGridView(QWidget *parent = nullptr);
    ~CardGridView() override;

    void bind(DataSource *source, const QList<const GridColumn *> &columns);
    MemDataModel *cardModel() const { return m_model; }
    void setColumnFilter(int column, const QString &text) override;
    // The open cell editor, nullptr when none.
    QWidget *openEditor() const;
    void keyboardSearch(const QString &search) override;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Focuses the row of the card list's model (-1: none).
    void followList(int modelRow);
    void onHeaderClicked(int column);
    void showSortedOrFiltered();
    CardFilterModel *sortedModel();
    // Rows of the card list's model and of the view, which differ while sorted or filtered.
    int modelRow(int viewRow) const;
    int viewRowOf(int modelRow) const;
    void onFocusChanged(QWidget *old, QWidget *now);
    bool holds(const QWidget *widget) const;
    void closeOpenEditor();
    void deleteFocusedRow();
    // Puts the open editor's caret at a point of the viewport, nothing selected.
    void placeCaret(const QPoint &viewportPosition);

    MemDataModel *m_model = nullptr;
    CardFilterModel *m_sorted = nullptr;
    TextCellDelegate *m_delegate = nullptr;
    // Set while the view follows the list's current row, and while the list follows the view.
    bool m_followingList = false;
    bool m_followingView = false;
};
