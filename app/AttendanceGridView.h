// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GridView.h"

class AttendanceModel;
class DataSource;

// The entry/exit view (DBG): read-only, sorted by the stored sort keys, with a filter row under
// its headers. A click on a header makes that column the only sort key (a second click turns
// its direction); Shift+click adds the column as a further key or turns a key's direction;
// Ctrl+click removes the column from the keys.
// The view follows the list's current row, so a posted record is focused in its sorted place,
// and the row the user focuses becomes the list's current row.
class AttendanceGridView : public GridView
{
    Q_OBJECT
public:
    explicit AttendanceGridView(QWidget *parent = nullptr);

    // Shows the entry/exit list of source with the stored columns; their sort indexes give the
    // sort keys.
    void bind(DataSource *source, const QList<const GridColumn *> &columns);
    AttendanceModel *attendanceModel() const { return m_model; }

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void onHeaderClicked(int column);
    void followList(int viewRow);

    AttendanceModel *m_model = nullptr;
    bool m_followingList = false;
};
