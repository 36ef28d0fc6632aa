#include "CardGridView.h"

#include "ConfirmPrompt.h"
#include "DataSource.h"
#include "ErrorReporter.h"
#include "MemData.h"
#include "MemDataModel.h"
#include "TextCellDelegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>

CardGridView::CardGridView(QWidget *parent) : GridView(parent)
{
    m_delegate = new TextCellDelegate(this);
    setItemDelegate(m_delegate);
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::EditKeyPressed);
    connect(qApp, &QApplication::focusChanged, this, &CardGridView::onFocusChanged);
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
        // The list moved (a card read, a load): no editor opens by itself.
        const EditTriggers triggers = editTriggers();
        setEditTriggers(triggers & ~QAbstractItemView::CurrentChanged);
        GridView::currentChanged(current, previous);
        setEditTriggers(triggers);
        return;
    }
    QScopedValueRollback following(m_followingView, true);
    const int row = current.row();
    GridView::currentChanged(current, previous);
    if (current.isValid() && row != previous.row())
        ErrorReporter::guarded([&] { m_model->setCurrentViewRow(row); });
}

// A click on the focused cell opens its editor at once, without waiting whether a double
// click follows (a click on another cell opens it through CurrentChanged).
bool CardGridView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (trigger == QAbstractItemView::SelectedClicked)
        trigger = QAbstractItemView::AllEditTriggers;
    return GridView::edit(index, trigger, event);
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

void CardGridView::followList(int viewRow)
{
    if (m_followingView)
        return;
    QScopedValueRollback following(m_followingList, true);
    // The editor's text is in the list already (the delegate hands over every keystroke).
    closeOpenEditor();
    focusViewRow(viewRow);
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
    if (!m_model || m_model->rowCount() == 0)
        return;
    if (!ConfirmPrompt::ask(this, QStringLiteral("Delete record?")))
        return;
    ErrorReporter::guarded([this] { m_model->deleteCurrentRow(); });
}
