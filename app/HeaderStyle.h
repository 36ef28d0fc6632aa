// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

// The style of the column headers: as the window's style, but the sort mark points the way the
// station's users know it, whatever the style's own habit: ▲ over an ascending column
// (QStyleOptionHeader::SortUp), ▼ over a descending one (SortDown).
class HeaderStyle : public QProxyStyle
{
    Q_OBJECT
public:
    HeaderStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
