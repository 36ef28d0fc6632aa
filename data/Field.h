// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

class DataSet;

// One typed field of a dataset, named after its column. Values are read from and written to
// the owning dataset's current row, as a data-aware field object does.
class TField
{
public:
    enum class Kind { Integer, AutoInc, DateTime, AnsiString, WideString, Lookup };

    TField(DataSet *dataSet, const QString &fieldName, Kind kind, int size = 0);

    DataSet *dataSet() const { return m_dataSet; }
    const QString &fieldName() const { return m_fieldName; }
    Kind kind() const { return m_kind; }
    // Width in characters (wide text) or bytes (8-bit text); 0 for other kinds.
    int size() const { return m_size; }
    int index() const { return m_index; }

    QString displayFormat;
    bool readOnly = false;

    bool isNull() const;
    QVariant value() const;
    QString asString() const;
    QDateTime asDateTime() const;
    void setValue(const QVariant &value);
    void setAsString(const QString &value) { setValue(value); }
    void setAsDateTime(const QDateTime &value) { setValue(value); }

private:
    friend class DataSet;
    DataSet *m_dataSet;
    QString m_fieldName;
    Kind m_kind;
    int m_size;
    int m_index = -1;
};
