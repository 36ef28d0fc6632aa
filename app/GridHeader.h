#pragma once

#include <QHeaderView>

#include <vector>

class QLineEdit;

// The column headers of a grid view: labels with a sort mark on every sort key column (the
// model's ModelRoles::SortOrderRole), and optionally a filter row, a strip under the labels with
// one editor per shown column. A filter value takes effect when its editor is left (Return or
// focus out); it goes to the model as header data (ModelRoles::FilterTextRole).
class GridHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit GridHeader(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;

    void setFilterRowVisible(bool visible);
    bool isFilterRowVisible() const { return m_filterRowVisible; }
    // The filter editor of a model column; nullptr without a filter row.
    QLineEdit *filterEditor(int column) const;
    // Puts the editors under their sections again (after scrolling, resizing, moving).
    void placeFilterEditors();

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override;
    void updateGeometries() override;

private:
    int filterRowHeight() const;
    void createFilterEditors();
    void showFilterTexts(Qt::Orientation orientation, int first, int last);
    void applyFilter(int column);

    bool m_filterRowVisible = false;
    std::vector<QLineEdit *> m_editors;
};
