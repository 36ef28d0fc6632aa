#include "GridHeader.h"

#include "ModelRoles.h"

#include <QLineEdit>
#include <QLocale>
#include <QStyleOptionHeader>

namespace {

QString placeholderFor(ModelRoles::FilterKind kind)
{
    switch (kind) {
    case ModelRoles::FilterKind::Date: {
        // Four-digit years: a two-digit one would be read as 19xx.
        QString format = QLocale().dateFormat(QLocale::ShortFormat);
        if (!format.contains(QStringLiteral("yyyy")))
            format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
        return format;
    }
    case ModelRoles::FilterKind::Time:
        return QStringLiteral("HH:mm");
    case ModelRoles::FilterKind::Text:
        break;
    }
    return {};
}

} // namespace

GridHeader::GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    connect(this, &QHeaderView::sectionResized, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::sectionMoved, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::geometriesChanged, this, &GridHeader::placeFilterEditors);
    connect(this, &QHeaderView::sectionCountChanged, this, &GridHeader::createFilterEditors);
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
    option->sortIndicator = order.value<Qt::SortOrder>() == Qt::AscendingOrder
                                ? QStyleOptionHeader::SortDown
                                : QStyleOptionHeader::SortUp;
}

// The strip under the labels is a viewport margin, so the labels never scroll into it.
void GridHeader::updateGeometries()
{
    setViewportMargins(0, 0, 0, m_filterRowVisible ? filterRowHeight() : 0);
    QHeaderView::updateGeometries();
    placeFilterEditors();
}

int GridHeader::filterRowHeight() const
{
    return fontMetrics().height() + 8;
}

void GridHeader::createFilterEditors()
{
    qDeleteAll(m_editors);
    m_editors.clear();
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
        if (editor && !editor->hasFocus())
            editor->setText(
                model()->headerData(column, orientation(), ModelRoles::FilterTextRole).toString());
    }
    viewport()->update();
}

void GridHeader::applyFilter(int column)
{
    if (QLineEdit *editor = filterEditor(column))
        model()->setHeaderData(column, orientation(), editor->text(), ModelRoles::FilterTextRole);
}
