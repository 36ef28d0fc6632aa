// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderStyle.h"

#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionHeader>

namespace {

// The mark's width; its height is half of it.
constexpr qreal MarkWidth = 8;

} // namespace

HeaderStyle::HeaderStyle() = default;

void HeaderStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                QPainter *painter, const QWidget *widget) const
{
    // The cast yields null for a null option or one of another type, so the test below checks it
    // before reading sortIndicator.
    const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option);
    if (element != PE_IndicatorHeaderArrow || !header ||
        header->sortIndicator == QStyleOptionHeader::None) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // QRectF keeps the half pixel that QRect's integer centre would round away.
    const QPointF centre = QRectF(option->rect).center();
    // A section narrower than the mark shrinks it in proportion: width 8 or more gives half 4 and
    // tip 2, width 6 gives 3 and 1.5.
    const qreal half = qMin(MarkWidth, qreal(option->rect.width())) / 2;
    const qreal tip = half / 2;
    const bool up = header->sortIndicator == QStyleOptionHeader::SortUp;
    // Painter y grows downwards, so sign 1 puts the base below the centre and the apex above it.
    const qreal sign = up ? 1 : -1;
    const QPolygonF mark{QPointF(centre.x() - half, centre.y() + sign * tip),
                         QPointF(centre.x() + half, centre.y() + sign * tip),
                         QPointF(centre.x(), centre.y() - sign * tip)};
    // The caller goes on using this painter, so its pen, brush and render hints must come back
    // unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(QPalette::WindowText));
    painter->drawPolygon(mark);
    painter->restore();
}
