#pragma once

#include "GridView.h"

class DataSource;
class MemDataModel;
class TextCellDelegate;

// The card list view (DBG2): the list's own order, editable through the list's operations.
// A click opens an editor at once; moving to another row stores a change (Enter stores it at
// once), Esc abandons it. Insert (no Shift, Ctrl or Alt) begins a new row in front of the
// focused one; a new row left unchanged, for another row or another control, is dropped.
// Delete or Ctrl+Delete, while no editor is open, asks "Delete record?" first.
class CardGridView : public GridView
{
    Q_OBJECT
public:
    explicit CardGridView(QWidget *parent = nullptr);
    ~CardGridView() override;

    void bind(DataSource *source, const QList<const GridColumn *> &columns);
    MemDataModel *cardModel() const { return m_model; }
    // The open cell editor, nullptr when none.
    QWidget *openEditor() const;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followList(int viewRow);
    void onFocusChanged(QWidget *old, QWidget *now);
    bool holds(const QWidget *widget) const;
    void closeOpenEditor();
    void deleteFocusedRow();

    MemDataModel *m_model = nullptr;
    TextCellDelegate *m_delegate = nullptr;
    // Set while the view follows the list's current row, and while the list follows the view.
    bool m_followingList = false;
    bool m_followingView = false;
};
