// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Qt>

// Header roles that the grid models offer their views beyond Qt's own, so a header widget can
// show sort marks and a filter row without knowing the model's class.
namespace ModelRoles {

enum HeaderRole {
    // Horizontal headerData: Qt::SortOrder of a sort key column, invalid when not a sort key.
    SortOrderRole = Qt::UserRole + 1,
    // Horizontal headerData: a FilterKind, invalid when the column cannot be filtered.
    FilterKindRole,
    // Horizontal headerData and setHeaderData: the filter text of the column as entered; an
    // empty text removes the column's condition.
    FilterTextRole,
    // Horizontal headerData: QStringList of the filter texts that the column's filter drop-down
    // offers, one per distinct value, in ascending order.
    FilterValuesRole,
    // Horizontal headerData: false while the column's filter text cannot be read as a value of
    // the column (a date that does not exist, for example); such a text filters nothing out.
    FilterValidRole,
};

enum ItemRole {
    // data(): true for a row that is not yet in the database (it waits in the journal).
    PendingRole = Qt::UserRole + 10,
};

enum class FilterKind { Text, Date, Time };

} // namespace ModelRoles
