// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class TField;

// A column of a grid view as stored with the window: the field it shows and how.
struct GridColumn
{
    QString name;
    TField *field = nullptr;
    bool visible = true;
    // 0: the default width for the field's display width.
    int width = 0;
    // -1: not a sort key.
    int sortIndex = -1;
    bool sortDescending = false;
};

// The level of a grid that holds its one view.
struct GridLevel
{
    QString name;
};
