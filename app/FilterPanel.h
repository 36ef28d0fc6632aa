// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

// The strip at the bottom of a grid view that shows its filter while one is set, with a button
// that removes the whole filter.
class FilterPanel : public QFrame
{
    Q_OBJECT
public:
    explicit FilterPanel(QWidget *parent = nullptr);

    void setFilterText(const QString &text);
    QString filterText() const;
    QToolButton *clearButton() const { return m_clear; }

signals:
    void clearRequested();

private:
    QToolButton *m_clear;
    QLabel *m_text;
};
