// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHeaderView>

#include <vector>

class FilterDropDown;
class HeaderStyle;
class QLineEdit;

// The column headers of a grid view: labels with a sort mark on every sort key column (the
// model's ModelRoles::SortOrderRole), a filter drop-down button at the right end of every column
// that can be filtered (ModelRoles::FilterKindRole), and optionally a filter row, a strip under
// the labels with one editor per shown column. A filter value takes effect when its editor is
// left (Return, Tab, Shift+Tab or focus out), or when a value is chosen from the drop-down; the
// header hands it on with filterChosen.
class GridHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit GridHeader(QWidget *parent = nullptr);
    ~GridHeader() override;

    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;

    void setFilterRowVisible(bool visible);
    bool isFilterRowVisible() const { return m_filterRowVisible; }
    // The filter editor of a model column; nullptr without a filter row.
    QLineEdit *filterEditor(int column) const;
    // Puts the editors under their sections again (after scrolling, resizing, moving).
    void placeFilterEditors();

    // The filter drop-down button of a column, in the header viewport's coordinates; empty when
    // the column has none.
    QRect filterButtonRect(int column) const;
    void showFilterDropDown(int column);
    FilterDropDown *filterDropDown() const { return m_dropDown; }
    // Shift, Ctrl and Alt as they were held at the last click on a label (sectionClicked).
    Qt::KeyboardModifiers clickModifiers() const { return m_clickModifiers; }

signals:
    // A filter text for a model column (empty: no condition).
    void filterChosen(int column, const QString &text);

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void updateGeometries() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int filterRowHeight() const;
    bool hasFilterButton(int column) const;
    bool isColumnFiltered(int column) const;
    void paintFilterButton(QPainter *painter, const QRect &button, int column) const;
    void createFilterEditors();
    void deleteFilterEditors();
    void showFilterTexts(Qt::Orientation orientation, int first, int last);
    void applyFilter(int column);
    void leaveFilterEditor(int column, bool forward);

    bool m_filterRowVisible = false;
    std::vector<QLineEdit *> m_editors;
    FilterDropDown *m_dropDown = nullptr;
    HeaderStyle *m_style = nullptr;
    int m_dropDownColumn = -1;
    Qt::KeyboardModifiers m_clickModifiers;
};
