// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataSet.h"

#include "Field.h"

// Holds what concrete datasets share: the fields, the state and the nested switch that silences
// signals. Subclasses add fields and set states; lookups and failures report under the object name
// set here.
DataSet::DataSet(const QString &name, QObject *owner) : QObject(owner)
{
    setObjectName(name);
}

DataSet::~DataSet()
{
    // The dataset owns the fields given to addField.
    qDeleteAll(m_fields);
}

TField *DataSet::findField(const QString &fieldName) const
{
    for (TField *field : m_fields) {
        if (field->fieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

TField *DataSet::fieldByName(const QString &fieldName) const
{
    TField *field = findField(fieldName);
    if (!field)
        fail(QStringLiteral("Field '%1' not found").arg(fieldName));
    return field;
}

TField *DataSet::addField(TField *field)
{
    // Taken before the append, so the first field gets index 0.
    field->m_index = int(m_fields.size());
    m_fields.append(field);
    return field;
}

void DataSet::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void DataSet::DisableControls()
{
    if (m_controlsDisabled++ == 0)
        blockSignals(true);
}

void DataSet::EnableControls()
{
    // An unmatched call does nothing; only the outermost one unblocks, and it must do so before
    // emitting.
    if (m_controlsDisabled == 0 || --m_controlsDisabled > 0)
        return;
    blockSignals(false);
    emit rowsReset();
    emit stateChanged();
    emit currentRowChanged(currentRow());
}

void DataSet::fail(const QString &message) const
{
    throw DataSetError(objectName() + QStringLiteral(": ") + message);
}
