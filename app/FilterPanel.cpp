// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

// Lays out a button and a label in a strip that keeps no filter of its own: the owner supplies the
// text, and a click only emits clearRequested, which leaves removing the filter to the owner.
FilterPanel::FilterPanel(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clearFilterButton"));
    m_clear->setText(QStringLiteral("×"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("filterText"));
    // The text can contain what a user typed; QLabel's default format would render anything that
    // looks like markup.
    m_text->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    layout->addWidget(m_clear);
    layout->addWidget(m_text, 1);
    connect(m_clear, &QToolButton::clicked, this, &FilterPanel::clearRequested);
}

void FilterPanel::setFilterText(const QString &text)
{
    m_text->setText(text);
}

QString FilterPanel::filterText() const
{
    return m_text->text();
}
