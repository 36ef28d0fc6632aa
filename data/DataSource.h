// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataSet.h"

#include <QObject>

// Connects a dataset to the views that show it; the views follow the dataset's signals.
class DataSource : public QObject
{
    Q_OBJECT
public:
    DataSource(QObject *owner, const QString &name, DataSet *dataSet)
        : QObject(owner), m_dataSet(dataSet)
    {
        setObjectName(name);
    }

    DataSet *dataSet() const { return m_dataSet; }

private:
    DataSet *m_dataSet;
};
