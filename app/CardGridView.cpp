// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardGridView.h"

#include "CardFilterModel.h"
#include "ConfirmPrompt.h"
#include "DataSource.h"
#include "ErrorReporter.h"
#include "GridHeader.h"
#include "MemData.h"
#include "MemDataModel.h"
#include "ModelRoles.h"
#include "TextCellDelegate.h"
#include "Texts.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopedValueRollback>

CardGridView::CardGridView(QWidget *parent) : GridView(parent)
{
    m_delegate = new TextCellDelegate(this);
    setItemDelegate(m_delegate);
    // As in a data grid: a click, F2, Return or a typed character opens the focused cell's
    // editor (the character then stands in it). Moving with the arrow keys opens none, and
    // Delete asks before it removes the row instead of erasing the cell's text.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(qApp, &QApplication::focusChanged, this, &CardGridView::onFocusChanged);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CardGridView::onHeaderClicked);
}

// Focus moves while the widgets below go; this view no longer follows it then.
CardGridView::~CardGridView()
{
    disconnect(qApp, &QApplication::focusChanged, this, &CardGridView::onFocusChanged);
}

void CardGridView::bind(DataSource *source, const QList<const GridColumn *> &columns)
{
    auto *list = qobject_cast<MemData *>(source->dataSet());
    Q_ASSERT(list);
    m_model = new MemDataModel(list, this);
    setModel(m_model);
    setColumns(columns);
    connect(m_model, &MemDataModel::currentViewRowChanged, this, &CardGridView::followList);
    followList(m_model->viewRow(list->currentRow()));
}

QWidget *CardGridView::openEditor() const
{
    return state() == EditingState ? m_delegate->openEditor() : nullptr;
}

// The user moved: the base commits and closes the editor of the row left, then the list moves,
// which stores that row's change or drops an unchanged new row.
void CardGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (m_followingList || isModelChanging()) {
        GridView::currentChanged(current, previous);
        return;
    }
    QScopedValueRollback following(m_followingView, true);
    const int row = modelRow(current.row());
    const int previousRow = previous.isValid() ? modelRow(previous.row()) : -1;
    GridView::currentChanged(current, previous);
    if (current.isValid() && row != previousRow)
        ErrorReporter::guarded([&] { m_model->setCurrentViewRow(row); });
}

void CardGridView::setColumnFilter(int column, const QString &text)
{
    if (!m_sorted && text.trimmed().isEmpty())
        return;
    sortedModel()->setHeaderData(column, Qt::Horizontal, text, ModelRoles::FilterTextRole);
    showSortedOrFiltered();
}

// Made when the user first sorts or filters, and dropped again when neither is left: while it
// exists it maps every row the list inserts, which a load of a device's users would pay for.
CardFilterModel *CardGridView::sortedModel()
{
    if (!m_sorted) {
        m_sorted = new CardFilterModel(m_model, this);
        connect(m_sorted, &CardFilterModel::refreshed, this,
                [this] { followList(m_model->viewRow(m_model->dataSet()->currentRow())); });
    }
    return m_sorted;
}

int CardGridView::modelRow(int viewRow) const
{
    if (!m_sorted || model() != m_sorted || viewRow < 0)
        return viewRow;
    return m_sorted->mapToSource(m_sorted->index(viewRow, 0)).row();
}

int CardGridView::viewRowOf(int modelRow) const
{
    if (!m_sorted || model() != m_sorted || modelRow < 0)
        return modelRow;
    return m_sorted->mapFromSource(m_model->index(modelRow, 0)).row();
}

// A click sorts by the column (a second click turns the direction); Ctrl+click goes back to the
// list's own order.
void CardGridView::onHeaderClicked(int column)
{
    const bool ctrl = gridHeader()->clickModifiers() & Qt::ControlModifier;
    if (ctrl && !m_sorted)
        return;
    CardFilterModel *sorted = sortedModel();
    if (ctrl) {
        if (sorted->sortColumn() == column)
            sorted->sort(-1);
    } else if (sorted->sortColumn() == column) {
        sorted->sort(column, sorted->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                       : Qt::AscendingOrder);
    } else {
        sorted->sort(column, Qt::AscendingOrder);
    }
    showSortedOrFiltered();
}

// Without a sort or a filter the view shows the list's model itself: loading a device's users
// then costs no mapping.
void CardGridView::showSortedOrFiltered()
{
    const bool active = m_sorted && m_sorted->isActive();
    QAbstractItemModel *wanted = active ? static_cast<QAbstractItemModel *>(m_sorted) : m_model;
    if (model() != wanted) {
        closeOpenEditor();
        QScopedValueRollback following(m_followingList, true);
        replaceModel(wanted);
    }
    if (!active) {
        delete m_sorted;
        m_sorted = nullptr;
    }
    followList(m_model->viewRow(m_model->dataSet()->currentRow()));
}

// A click on the focused cell opens its editor at once, without waiting whether a double
// click follows.
bool CardGridView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (trigger == QAbstractItemView::SelectedClicked)
        trigger = QAbstractItemView::AllEditTriggers;
    return GridView::edit(index, trigger, event);
}

// A click on another cell focuses it and opens its editor at once, the caret where the click
// was (the view selects an editor's whole text, which suits a typed character, not a click).
void CardGridView::mousePressEvent(QMouseEvent *event)
{
    GridView::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() != Qt::LeftButton || !index.isValid() || index != currentIndex() ||
        openEditor())
        return;
    if (edit(index, QAbstractItemView::AllEditTriggers, event))
        placeCaret(at);
}

void CardGridView::placeCaret(const QPoint &viewportPosition)
{
    auto *lineEdit = qobject_cast<QLineEdit *>(openEditor());
    if (!lineEdit)
        return;
    lineEdit->deselect();
    lineEdit->setCursorPosition(
        lineEdit->cursorPositionAt(lineEdit->mapFrom(viewport(), viewportPosition)));
}

// A typed character finds a row only while no change is pending: moving to another row would
// store or drop the row being inserted or edited.
void CardGridView::keyboardSearch(const QString &search)
{
    if (m_model && m_model->dataSet()->state() != DataSet::State::Browse)
        return;
    GridView::keyboardSearch(search);
}

// The base ends a click in the browsing state, also when the click opened an editor at once.
void CardGridView::mouseReleaseEvent(QMouseEvent *event)
{
    GridView::mouseReleaseEvent(event);
    if (m_delegate->openEditor() && state() != EditingState)
        setState(EditingState);
}

void CardGridView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    switch (event->key()) {
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier) {
            closeOpenEditor();
            ErrorReporter::guarded([this] { m_model->insertRow(); });
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if ((modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier) && !openEditor()) {
            deleteFocusedRow();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without the key itself: an editor that got it would close again at once.
        if (modifiers == Qt::NoModifier && !openEditor() && currentIndex().isValid() &&
            edit(currentIndex(), QAbstractItemView::EditKeyPressed, nullptr)) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (!openEditor() && m_model->dataSet()->state() != DataSet::State::Browse) {
            ErrorReporter::guarded([this] { m_model->revert(); });
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    GridView::keyPressEvent(event);
}

void CardGridView::followList(int modelRow)
{
    if (m_followingView)
        return;
    QScopedValueRollback following(m_followingList, true);
    // The editor's text is in the list already (the delegate hands over every keystroke).
    closeOpenEditor();
    focusViewRow(viewRowOf(modelRow));
}

// Leaving the view for another control of the window drops a new row nobody changed; a box
// of our own (the deletion question) is no leaving.
void CardGridView::onFocusChanged(QWidget *old, QWidget *now)
{
    if (!m_model || !old || !now || !holds(old) || holds(now) || now->window() != window())
        return;
    ErrorReporter::guarded([this] { m_model->dropUnchangedNewRow(); });
}

bool CardGridView::holds(const QWidget *widget) const
{
    return widget == this || isAncestorOf(widget);
}

void CardGridView::closeOpenEditor()
{
    if (QWidget *editor = openEditor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void CardGridView::deleteFocusedRow()
{
    // A row the filter hides is not the user's to delete.
    if (!m_model || m_model->rowCount() == 0 || !currentIndex().isValid())
        return;
    if (!ConfirmPrompt::ask(this, Texts::DeleteQuestion))
        return;
    ErrorReporter::guarded([this] { m_model->deleteCurrentRow(); });
}
