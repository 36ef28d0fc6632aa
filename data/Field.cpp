// SPDX-License-Identifier: GPL-3.0-or-later
#include "Field.h"

#include "DataSet.h"

// Forwards a field's reads and writes to the owning dataset by m_index, keeping no value of its
// own; the constructor leaves that index at -1, so it must be set before use.
TField::TField(DataSet *dataSet, const QString &fieldName, Kind kind, int size)
    : m_dataSet(dataSet), m_fieldName(fieldName), m_kind(kind), m_size(size)
{}

QVariant TField::value() const
{
    return m_dataSet->fieldValue(m_index);
}

bool TField::isNull() const
{
    return value().isNull();
}

QString TField::asString() const
{
    return value().toString();
}

QDateTime TField::asDateTime() const
{
    return value().toDateTime();
}

void TField::setValue(const QVariant &value)
{
    m_dataSet->setFieldValue(m_index, value);
}
