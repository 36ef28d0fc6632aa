// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

class TField;

// Raised by datasets with the access layer's texts ("<dataset>: <message>"); UTF-8.
class DataSetError : public std::runtime_error
{
public:
    explicit DataSetError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// A list of rows with typed fields, a current row and the browse / insert / edit states of a
// data-aware dataset. Views follow it through the signals; values go through its TField objects.
class DataSet : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Browse, Insert, Edit };

    explicit DataSet(const QString &name, QObject *owner = nullptr);
    ~DataSet() override;

    State state() const { return m_state; }
    bool active() const { return m_state != State::Closed; }

    const QList<TField *> &fields() const { return m_fields; }
    // nullptr when the dataset has no such field (names compared ignoring case).
    TField *findField(const QString &fieldName) const;
    // Throws "<name>: Field '<fieldName>' not found".
    TField *fieldByName(const QString &fieldName) const;

    virtual int recordCount() const = 0;
    // Index of the current row among the stored rows, -1 when there is none.
    virtual int currentRow() const = 0;

    // Value of a field in the current row (or the pending row while inserting or editing).
    virtual QVariant fieldValue(int fieldIndex) const = 0;
    // Value of a field in a stored row, for views.
    virtual QVariant rowValue(int row, int fieldIndex) const = 0;
    // Throws "<name>: Dataset not in edit or insert mode" outside insert and edit.
    virtual void setFieldValue(int fieldIndex, const QVariant &value) = 0;

    // Views stop following the rows until the matching EnableControls (calls nest), which tells
    // them to take the whole list again: for a load of many rows, seen in one reset instead of
    // one insert each.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_controlsDisabled > 0; }

signals:
    void stateChanged();
    void rowsReset();
    void rowInserted(int row);
    void rowChanged(int row);
    void rowRemoved(int row);
    void currentRowChanged(int row);

protected:
    TField *addField(TField *field);
    void setState(State state);
    [[noreturn]] void fail(const QString &message) const;

private:
    QList<TField *> m_fields;
    State m_state = State::Closed;
    int m_controlsDisabled = 0;
};
