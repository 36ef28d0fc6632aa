// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QTableView>

#include <vector>

class ColumnChooser;
class FilterPanel;
class GridHeader;
class QToolButton;
class TField;
struct GridColumn;

// What both record views share: the stored columns, which always fill the view's width exactly
// (each shown column takes a share in proportion to its width, stored or default; no horizontal
// scroll bar), one focused row, rows of one fixed height (no row is ever measured, so a million
// rows cost nothing to lay out), the column chooser behind the button in the top left
// corner, a filter drop-down on each column header, and the filter panel at the bottom, shown
// while a filter is set. Filters are the model's (ModelRoles::FilterTextRole).
class GridView : public QTableView
{
    Q_OBJECT
public:
    explicit GridView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // Model column i is columns[i]: its visibility and width share. After setModel.
    void setColumns(const QList<const GridColumn *> &columns);

    // Shown columns in their visual order.
    QList<int> shownColumns() const;
    void setColumnShown(int column, bool shown);
    // Puts the columns in this visual order.
    void reorderColumns(const QList<int> &columns);

    GridHeader *gridHeader() const;
    QToolButton *columnChooserButton() const { return m_chooserButton; }
    ColumnChooser *columnChooser() const { return m_chooser; }
    void showColumnChooser();
    FilterPanel *filterPanel() const { return m_filterPanel; }
    bool isFilterPanelShown() const { return m_filterPanelShown; }

    // Sets a column's filter text (empty: no condition for the column).
    virtual void setColumnFilter(int column, const QString &text);
    // Removes every column's condition.
    void clearFilter();
    // The filter as the panel shows it: "[PDKSNO] eşittir '123' ve [ACIKLAMA] benzer 'ali*'".
    QString filterDescription() const;
    // False while the column's filter text cannot be read (ModelRoles::FilterValidRole); such a
    // text filters nothing out.
    static bool isFilterValid(const QAbstractItemModel &model, int column);

    // The width of a column without a stored width: it grows with the field's display width
    // in characters.
    static int defaultColumnWidth(const TField &field);

protected:
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;
    void changeEvent(QEvent *event) override;
    // The column shown first, for focusing a row.
    int firstShownColumn() const;
    // Focuses a row of the view in the current column (the first shown one when there is none);
    // -1 leaves the view without a focused row.
    void focusViewRow(int viewRow);
    // True while the model inserts, removes or resets rows: a current index that moves then is
    // the selection model's doing, not the user's.
    bool isModelChanging() const { return m_modelChanging; }
    // Shows another model with the same columns: their order, widths and visibility stay.
    void replaceModel(QAbstractItemModel *model);

private:
    void fitColumns();
    void onSectionResized(int column, int oldSize, int newSize);
    void setRowHeight();
    void updateFilterPanel();
    QString conditionText(int column) const;

    // Width share of each model column.
    std::vector<double> m_shares;
    bool m_fitting = false;
    bool m_modelChanging = false;
    QToolButton *m_chooserButton = nullptr;
    ColumnChooser *m_chooser = nullptr;
    FilterPanel *m_filterPanel = nullptr;
    bool m_filterPanelShown = false;
    // Receiver of the current model's signals; replaced with the model.
    QObject *m_modelWatch = nullptr;
};
