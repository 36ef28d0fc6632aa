// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridHeader.h"

#include "FilterDropDown.h"
#include "GridView.h"
#include "HeaderStyle.h"
#include "ModelRoles.h"
#include "Texts.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>

#include <algorithm>

namespace {

// Width of the filter drop-down button at the right end of a section.
constexpr int FilterButtonWidth = 14;
// Colours of a filter cell whose entry cannot be read.
constexpr QColor InvalidBase(255, 220, 220);
constexpr QColor InvalidText(160, 0, 0);

QString placeholderFor(ModelRoles::FilterKind kind)
{
    switch (kind) {
    case ModelRoles::FilterKind::Date:
        return Texts::dateHint(QLocale().dateFormat(QLocale::ShortFormat));
    case ModelRoles::FilterKind::Time:
        return Texts::TimeHint;
    case ModelRoles::FilterKind::Text:
        break;
    }
    return {};
}

// A cell whose entry cannot be read (and so filters nothing) shows it in a reddish colour.
void markInvalid(QLineEdit *editor, bool invalid)
{
    if (editor->property("invalidEntry").toBool() == invalid)
        return;
    editor->setProperty("invalidEntry", invalid);
    editor->setToolTip(invalid ? Texts::InvalidEntryTip : QString());
    // Only the colours set here; the others come from the header.
    QPalette palette;
    if (invalid) {
        palette.setColor(QPalette::Base, InvalidBase);
        palette.setColor(QPalette::Text, InvalidText);
    }
    editor->setPalette(palette);
}

} // namespace

GridHeader::GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    m_style = new HeaderStyle;
    m_style->setParent(this);
    setStyle(m_style);
    m_dropDown = new FilterDropDown(this);
    connect(this, &QHeaderView::sectionResized, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::sectionMoved, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::geometriesChanged, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::sectionCountChanged, this, &GridHeader::createFilterEditors);
    connect(m_dropDown, &FilterDropDown::chosen, this, [this](const QString &text) {
        if (m_dropDownColumn >= 0)
            emit filterChosen(m_dropDownColumn, text);
    });
}

GridHeader::~GridHeader()
{
    deleteFilterEditors();
}

void GridHeader::setModel(QAbstractItemModel *newModel)
{
    if (model())
        disconnect(model(), &QAbstractItemModel::headerDataChanged, this, nullptr);
    QHeaderView::setModel(newModel);
    if (newModel)
        connect(newModel, &QAbstractItemModel::headerDataChanged, this,
                &GridHeader::showFilterTexts);
    createFilterEditors();
}

QSize GridHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    if (m_filterRowVisible)
        size.rheight() += filterRowHeight();
    return size;
}

void GridHeader::setFilterRowVisible(bool visible)
{
    if (visible == m_filterRowVisible)
        return;
    m_filterRowVisible = visible;
    createFilterEditors();
    updateGeometries();
}

QLineEdit *GridHeader::filterEditor(int column) const
{
    return column >= 0 && size_t(column) < m_editors.size() ? m_editors[size_t(column)] : nullptr;
}

void GridHeader::placeFilterEditors()
{
    const int height = filterRowHeight();
    for (size_t column = 0; column < m_editors.size(); ++column) {
        QLineEdit *editor = m_editors[column];
        const int section = int(column);
        editor->setGeometry(sectionViewportPosition(section), this->height() - height,
                            sectionSize(section), height);
        editor->setVisible(!isSectionHidden(section));
    }
}

QRect GridHeader::filterButtonRect(int column) const
{
    if (!hasFilterButton(column) || isSectionHidden(column))
        return {};
    const int right = sectionViewportPosition(column) + sectionSize(column);
    const int width = qMin(FilterButtonWidth, sectionSize(column));
    return {right - width, 0, width, viewport()->height()};
}

void GridHeader::showFilterDropDown(int column)
{
    if (!hasFilterButton(column))
        return;
    m_dropDownColumn = column;
    const QStringList values =
        model()->headerData(column, orientation(), ModelRoles::FilterValuesRole).toStringList();
    const QString current =
        model()->headerData(column, orientation(), ModelRoles::FilterTextRole).toString();
    const QPoint at =
        viewport()->mapToGlobal(QPoint(sectionViewportPosition(column), viewport()->height()));
    m_dropDown->popup(values, current, at, sectionSize(column));
}

// Several columns can be sort keys, so each one's mark comes from the model, not from the
// header's single sort indicator.
void GridHeader::initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const
{
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    const QVariant order =
        model() ? model()->headerData(logicalIndex, orientation(), ModelRoles::SortOrderRole)
                : QVariant();
    if (!order.isValid())
        return;
    // HeaderStyle draws these as named: ▲ ascending, ▼ descending.
    option->sortIndicator = order.value<Qt::SortOrder>() == Qt::AscendingOrder
                                ? QStyleOptionHeader::SortUp
                                : QStyleOptionHeader::SortDown;
}

// The label (and sort mark) take the section but for the drop-down button at its right end.
void GridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!hasFilterButton(logicalIndex) || rect.width() <= 2 * FilterButtonWidth) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    QRect button = rect;
    button.setLeft(rect.right() - FilterButtonWidth + 1);
    QHeaderView::paintSection(painter, rect.adjusted(0, 0, -FilterButtonWidth, 0), logicalIndex);
    painter->save();
    // The style's header drawing may leave an empty clip region behind.
    painter->setClipRect(button);
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = button;
    option.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    paintFilterButton(painter, button, logicalIndex);
    painter->restore();
}

// A small down arrow; filled in the highlight colour while the column is filtered.
void GridHeader::paintFilterButton(QPainter *painter, const QRect &button, int column) const
{
    const QPointF centre = QRectF(button).center();
    QPainterPath arrow;
    arrow.moveTo(centre.x() - 3.5, centre.y() - 2);
    arrow.lineTo(centre.x() + 3.5, centre.y() - 2);
    arrow.lineTo(centre.x(), centre.y() + 2);
    arrow.closeSubpath();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(isColumnFiltered(column) ? palette().color(QPalette::Highlight)
                                               : palette().color(QPalette::Mid));
    painter->drawPath(arrow);
}

void GridHeader::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int column = logicalIndexAt(pos);
    if (event->button() == Qt::LeftButton && filterButtonRect(column).contains(pos)) {
        showFilterDropDown(column);
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void GridHeader::mouseReleaseEvent(QMouseEvent *event)
{
    m_clickModifiers = event->modifiers();
    QHeaderView::mouseReleaseEvent(event);
}

// The strip under the labels is a viewport margin, so the labels never scroll into it.
void GridHeader::updateGeometries()
{
    setViewportMargins(0, 0, 0, m_filterRowVisible ? filterRowHeight() : 0);
    QHeaderView::updateGeometries();
    placeFilterEditors();
}

// A cell left by any way gives its value (Return as well, through editingFinished). Tab and
// Shift+Tab leave it for the next or previous cell: the table would take them for its own cells
// and the cell would never be left.
bool GridHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto found = std::find(m_editors.begin(), m_editors.end(), watched);
        if (found != m_editors.end())
            applyFilter(int(found - m_editors.begin()));
    }
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        const auto found = std::find(m_editors.begin(), m_editors.end(), watched);
        if (tab && found != m_editors.end() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            leaveFilterEditor(int(found - m_editors.begin()), key->key() == Qt::Key_Tab);
            return true;
        }
    }
    return QHeaderView::eventFilter(watched, event);
}

int GridHeader::filterRowHeight() const
{
    return fontMetrics().height() + 8;
}

bool GridHeader::hasFilterButton(int column) const
{
    return model() && column >= 0 && column < count() &&
           model()->headerData(column, orientation(), ModelRoles::FilterKindRole).isValid();
}

bool GridHeader::isColumnFiltered(int column) const
{
    return !model()
                ->headerData(column, orientation(), ModelRoles::FilterTextRole)
                .toString()
                .isEmpty();
}

// An editor that goes gives no value any more, though it may lose the focus as it goes.
void GridHeader::deleteFilterEditors()
{
    for (QLineEdit *editor : m_editors) {
        editor->removeEventFilter(this);
        editor->disconnect(this);
    }
    qDeleteAll(m_editors);
    m_editors.clear();
}

void GridHeader::createFilterEditors()
{
    deleteFilterEditors();
    if (!m_filterRowVisible || !model())
        return;
    for (int column = 0; column < model()->columnCount(); ++column) {
        const QVariant kind =
            model()->headerData(column, orientation(), ModelRoles::FilterKindRole);
        auto *editor = new QLineEdit(this);
        editor->setObjectName(QStringLiteral("filter%1").arg(column));
        editor->setEnabled(kind.isValid());
        if (kind.isValid())
            editor->setPlaceholderText(placeholderFor(kind.value<ModelRoles::FilterKind>()));
        editor->setText(
            model()->headerData(column, orientation(), ModelRoles::FilterTextRole).toString());
        markInvalid(editor, !GridView::isFilterValid(*model(), column));
        editor->installEventFilter(this);
        connect(editor, &QLineEdit::editingFinished, this, [this, column] { applyFilter(column); });
        m_editors.push_back(editor);
    }
    placeFilterEditors();
}

void GridHeader::showFilterTexts(Qt::Orientation changed, int first, int last)
{
    if (changed != orientation())
        return;
    for (int column = qMax(first, 0); column <= last; ++column) {
        QLineEdit *editor = filterEditor(column);
        if (!editor)
            continue;
        if (!editor->hasFocus())
            editor->setText(
                model()->headerData(column, orientation(), ModelRoles::FilterTextRole).toString());
        markInvalid(editor, !GridView::isFilterValid(*model(), column));
    }
    viewport()->update();
}

void GridHeader::applyFilter(int column)
{
    if (QLineEdit *editor = filterEditor(column))
        emit filterChosen(column, editor->text());
}

// To the next (previous) shown, enabled filter cell in column order; past the last (first) one
// to the rows of the view.
void GridHeader::leaveFilterEditor(int column, bool forward)
{
    applyFilter(column);
    const int step = forward ? 1 : -1;
    for (int visual = visualIndex(column) + step; visual >= 0 && visual < count(); visual += step) {
        QLineEdit *next = filterEditor(logicalIndex(visual));
        if (next && next->isVisible() && next->isEnabled()) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            next->selectAll();
            return;
        }
    }
    parentWidget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}
