// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridView.h"

#include "ColumnChooser.h"
#include "Field.h"
#include "FilterPanel.h"
#include "GridColumn.h"
#include "GridHeader.h"
#include "ModelRoles.h"
#include "TextPattern.h"
#include "Texts.h"

#include <QEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScopedValueRollback>
#include <QToolButton>

#include <numeric>

namespace {

// Pixels per character of display width, and the cell's padding, at 96 pixels per inch.
constexpr int CharWidth = 7;
constexpr int CellPadding = 4;
// A neighbour that gives up width for a dragged edge keeps at least this much.
constexpr int MinimumColumnWidth = 8;
// The indicator column at the left, wide enough for the chooser button also without rows.
constexpr int IndicatorWidth = 16;
// Height of the focused row's mark in the indicator column.
constexpr int FocusMarkHeight = 8;

// The row indicator shows no text, so its width never depends on the rows. Qt's header would
// measure its sections again after every inserted row, which made loading 100,000 device users
// into a shown card list take many seconds.
class IndicatorHeader : public QHeaderView
{
public:
    explicit IndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

    QSize sizeHint() const override { return {IndicatorWidth, defaultSectionSize()}; }

protected:
    // The focused row's section carries a mark (▶); the header repaints the sections of the old
    // and the new focused row itself.
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (!selectionModel() || selectionModel()->currentIndex().row() != logicalIndex)
            return;
        const QPointF centre = QRectF(rect).center();
        const qreal half = qMin<qreal>(FocusMarkHeight, rect.height()) / 2;
        const QPolygonF mark{QPointF(centre.x() - half / 2, centre.y() - half),
                             QPointF(centre.x() - half / 2, centre.y() + half),
                             QPointF(centre.x() + half / 2, centre.y())};
        painter->save();
        // The style's header drawing may leave an empty clip region behind.
        painter->setClipRect(rect);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::WindowText));
        painter->drawPolygon(mark);
        painter->restore();
    }
};

int displayWidth(const TField &field)
{
    switch (field.kind()) {
    case TField::Kind::Integer:
    case TField::Kind::AutoInc:
        return 11;
    case TField::Kind::DateTime:
        return 18;
    default:
        return field.size() > 0 ? field.size() : 20;
    }
}

} // namespace

GridView::GridView(QWidget *parent) : QTableView(parent)
{
    setHorizontalHeader(new GridHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);

    QHeaderView *columns = horizontalHeader();
    columns->setSectionsMovable(true);
    columns->setSectionsClickable(true);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(columns, &QHeaderView::sectionResized, this, &GridView::onSectionResized);

    // The narrow indicator column: it marks the focused row and holds the chooser button.
    setVerticalHeader(new IndicatorHeader(this));
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setSectionsClickable(true);
    rows->setHighlightSections(true);
    rows->setMinimumSectionSize(1);
    rows->setMinimumWidth(IndicatorWidth);
    setRowHeight();

    setCornerButtonEnabled(false);
    m_chooserButton = new QToolButton(this);
    m_chooserButton->setObjectName(QStringLiteral("columnChooserButton"));
    m_chooserButton->setArrowType(Qt::DownArrow);
    m_chooserButton->setAutoRaise(true);
    m_chooserButton->setFocusPolicy(Qt::NoFocus);
    m_chooser = new ColumnChooser(this);
    connect(m_chooserButton, &QToolButton::clicked, this, &GridView::showColumnChooser);
    connect(m_chooser, &ColumnChooser::columnShown, this, &GridView::setColumnShown);
    connect(m_chooser, &ColumnChooser::columnsReordered, this, &GridView::reorderColumns);

    m_filterPanel = new FilterPanel(this);
    m_filterPanel->setObjectName(QStringLiteral("filterPanel"));
    m_filterPanel->hide();
    connect(m_filterPanel, &FilterPanel::clearRequested, this, &GridView::clearFilter);
    connect(gridHeader(), &GridHeader::filterChosen, this, &GridView::setColumnFilter);
}

void GridView::setModel(QAbstractItemModel *newModel)
{
    delete m_modelWatch;
    m_modelWatch = new QObject(this);
    // Connected ahead of the selection model, which moves the current index while rows go.
    auto changing = [this] { m_modelChanging = true; };
    auto changed = [this] { m_modelChanging = false; };
    if (newModel) {
        connect(newModel, &QAbstractItemModel::rowsAboutToBeInserted, m_modelWatch, changing);
        connect(newModel, &QAbstractItemModel::rowsAboutToBeRemoved, m_modelWatch, changing);
        connect(newModel, &QAbstractItemModel::modelAboutToBeReset, m_modelWatch, changing);
    }
    QTableView::setModel(newModel);
    if (newModel) {
        connect(newModel, &QAbstractItemModel::rowsInserted, m_modelWatch, changed);
        connect(newModel, &QAbstractItemModel::rowsRemoved, m_modelWatch, changed);
        connect(newModel, &QAbstractItemModel::modelReset, m_modelWatch, changed);
        connect(newModel, &QAbstractItemModel::headerDataChanged, m_modelWatch,
                [this] { updateFilterPanel(); });
    }
    updateFilterPanel();
}

void GridView::replaceModel(QAbstractItemModel *newModel)
{
    if (newModel == model())
        return;
    QScopedValueRollback fitting(m_fitting, true);
    const QByteArray layout = horizontalHeader()->saveState();
    QItemSelectionModel *oldSelection = selectionModel();
    setModel(newModel);
    delete oldSelection;
    horizontalHeader()->restoreState(layout);
    fitColumns();
}

void GridView::setColumnFilter(int column, const QString &text)
{
    if (model())
        model()->setHeaderData(column, Qt::Horizontal, text, ModelRoles::FilterTextRole);
}

void GridView::clearFilter()
{
    if (!model())
        return;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (!model()
                 ->headerData(column, Qt::Horizontal, ModelRoles::FilterTextRole)
                 .toString()
                 .isEmpty())
            setColumnFilter(column, QString());
    }
}

QString GridView::filterDescription() const
{
    QStringList conditions;
    const QHeaderView *header = horizontalHeader();
    for (int visual = 0; model() && visual < header->count(); ++visual) {
        const QString condition = conditionText(header->logicalIndex(visual));
        if (!condition.isEmpty())
            conditions.append(condition);
    }
    return conditions.join(QLatin1Char(' ') + Texts::AndWord + QLatin1Char(' '));
}

// "[PDKSNO] eşittir '123'", "[ACIKLAMA] benzer 'ali*'"; an entry that cannot be read says so.
QString GridView::conditionText(int column) const
{
    const QString text =
        model()->headerData(column, Qt::Horizontal, ModelRoles::FilterTextRole).toString();
    if (text.isEmpty())
        return {};
    const bool pattern = TextPattern::hasWildcard(text);
    QString condition = QStringLiteral("[%1] %2 '%3'")
                            .arg(model()->headerData(column, Qt::Horizontal).toString(),
                                 pattern ? Texts::LikeWord : Texts::EqualsWord, text);
    if (isFilterValid(*model(), column))
        return condition;
    const QVariant kind = model()->headerData(column, Qt::Horizontal, ModelRoles::FilterKindRole);
    switch (kind.value<ModelRoles::FilterKind>()) {
    case ModelRoles::FilterKind::Date:
        return condition + QStringLiteral(" (%1)").arg(Texts::InvalidDate);
    case ModelRoles::FilterKind::Time:
        return condition + QStringLiteral(" (%1)").arg(Texts::InvalidTime);
    case ModelRoles::FilterKind::Text:
        break;
    }
    return condition + QStringLiteral(" (%1)").arg(Texts::InvalidNumber);
}

bool GridView::isFilterValid(const QAbstractItemModel &model, int column)
{
    const QVariant valid = model.headerData(column, Qt::Horizontal, ModelRoles::FilterValidRole);
    return !valid.isValid() || valid.toBool();
}

void GridView::setColumns(const QList<const GridColumn *> &columns)
{
    m_shares.assign(size_t(columns.size()), 0.0);
    QScopedValueRollback fitting(m_fitting, true);
    for (int column = 0; column < columns.size(); ++column) {
        const GridColumn &stored = *columns[column];
        m_shares[size_t(column)] =
            stored.width > 0 ? stored.width : defaultColumnWidth(*stored.field);
        setColumnHidden(column, !stored.visible);
    }
    fitColumns();
}

QList<int> GridView::shownColumns() const
{
    QList<int> shown;
    const QHeaderView *header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            shown.append(column);
    }
    return shown;
}

void GridView::setColumnShown(int column, bool shown)
{
    QScopedValueRollback fitting(m_fitting, true);
    setColumnHidden(column, !shown);
    fitColumns();
}

void GridView::reorderColumns(const QList<int> &columns)
{
    QHeaderView *header = horizontalHeader();
    if (columns.size() != header->count())
        return;
    QScopedValueRollback fitting(m_fitting, true);
    for (int visual = 0; visual < columns.size(); ++visual)
        header->moveSection(header->visualIndex(columns[visual]), visual);
    fitColumns();
}

GridHeader *GridView::gridHeader() const
{
    return static_cast<GridHeader *>(horizontalHeader());
}

void GridView::showColumnChooser()
{
    m_chooser->populate(*horizontalHeader());
    m_chooser->move(m_chooserButton->mapToGlobal(QPoint(0, m_chooserButton->height())));
    m_chooser->show();
}

int GridView::defaultColumnWidth(const TField &field)
{
    return displayWidth(field) * CharWidth + CellPadding;
}

bool GridView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize)
        fitColumns();
    return QTableView::viewportEvent(event);
}

void GridView::updateGeometries()
{
    QTableView::updateGeometries();
    // Also runs while the base class is being set up.
    if (!m_chooserButton || !m_filterPanel)
        return;
    m_chooserButton->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width(),
                                 horizontalHeader()->height());
    m_chooserButton->raise();
    // The panel takes a strip under the rows, beside the vertical scroll bar. The base class
    // leaves no bottom margin; the viewport's resize lays the rows out again for the shorter
    // height (geometries run once more from the resize).
    const int panelHeight = m_filterPanelShown ? m_filterPanel->sizeHint().height() : 0;
    if (panelHeight > 0) {
        const QMargins margins = viewportMargins();
        setViewportMargins(margins.left(), margins.top(), margins.right(), panelHeight);
    }
    m_filterPanel->setGeometry(frameWidth(), height() - frameWidth() - panelHeight,
                               verticalHeader()->width() + viewport()->width(), panelHeight);
    m_filterPanel->setVisible(m_filterPanelShown);
    m_filterPanel->raise();
}

void GridView::updateFilterPanel()
{
    if (!m_filterPanel)
        return;
    const QString description = filterDescription();
    m_filterPanel->setFilterText(description);
    if (m_filterPanelShown == !description.isEmpty())
        return;
    m_filterPanelShown = !description.isEmpty();
    updateGeometries();
}

void GridView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        setRowHeight();
    QTableView::changeEvent(event);
}

int GridView::firstShownColumn() const
{
    const QList<int> shown = shownColumns();
    return shown.isEmpty() ? 0 : shown.front();
}

// Column edges at the rounded running sums of the shares, so the widths add up to the
// viewport's width exactly.
void GridView::fitColumns()
{
    const QList<int> shown = shownColumns();
    if (shown.isEmpty() || m_shares.empty())
        return;
    double total = 0;
    for (const int column : shown)
        total += m_shares[size_t(column)];
    if (total <= 0)
        return;
    const int width = viewport()->width();
    QScopedValueRollback fitting(m_fitting, true);
    double running = 0;
    int edge = 0;
    for (int i = 0; i < shown.size(); ++i) {
        running += m_shares[size_t(shown[i])];
        const int next = i == shown.size() - 1 ? width : qRound(width * running / total);
        horizontalHeader()->resizeSection(shown[i], qMax(next - edge, 0));
        edge = qMax(next, edge);
    }
}

// A dragged edge gives its column the new width; the columns to its right (to its left for
// the last column) give up or take the difference in proportion to their widths.
void GridView::onSectionResized(int column, int, int newSize)
{
    if (m_fitting || newSize == 0 || size_t(column) >= m_shares.size())
        return;
    const QList<int> shown = shownColumns();
    const qsizetype at = shown.indexOf(column);
    if (at < 0 || shown.size() < 2)
        return;
    QList<int> neighbours = shown.mid(at + 1);
    if (neighbours.isEmpty())
        neighbours = shown.mid(0, at);
    const QHeaderView *header = horizontalHeader();
    int fixed = 0;
    int neighboursWidth = 0;
    for (const int other : shown) {
        if (other == column)
            continue;
        if (neighbours.contains(other))
            neighboursWidth += header->sectionSize(other);
        else
            fixed += header->sectionSize(other);
    }
    const int width = viewport()->width();
    const int size = qMin(newSize, width - fixed - int(neighbours.size()) * MinimumColumnWidth);
    const int room = width - fixed - size;
    for (const int other : shown)
        m_shares[size_t(other)] = header->sectionSize(other);
    m_shares[size_t(column)] = size;
    for (const int other : neighbours) {
        m_shares[size_t(other)] = neighboursWidth > 0
                                      ? double(header->sectionSize(other)) * room / neighboursWidth
                                      : double(room) / neighbours.size();
    }
    fitColumns();
}

void GridView::setRowHeight()
{
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void GridView::focusViewRow(int viewRow)
{
    if (viewRow < 0) {
        selectionModel()->clear();
        return;
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : firstShownColumn();
    const QModelIndex index = model()->index(viewRow, column);
    setCurrentIndex(index);
    scrollTo(index);
}
