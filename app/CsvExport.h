// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QWidget;
class QIODevice;

// Writes the rows of a table model, as a view shows them, as CSV that a spreadsheet in a
// Turkish locale opens as it stands: UTF-8 with a byte order mark, ";" between fields (the
// comma is the decimal separator there), CRLF after every line (RFC 4180; spreadsheets read
// LF too), the header captions as the first line, each cell as the model's display text. A
// field holding ";", a quote, CR or LF goes in quotes, with inner quotes doubled.
//
// Rows go out in chunks with a progress call between them, which may run the event loop and
// may stop the export. Rows the model inserts or removes meanwhile move the export along with
// them (a row inserted before the one going out next is not written); a reset or a new layout
// leaves nothing sensible to go on with, so the export fails.
class CsvExport
{
public:
    // Rows written so far and the model's rows now; false stops the export.
    using Progress = std::function<bool(int written, int total)>;
    enum class Outcome { Written, Cancelled, Failed };

    // columns: the model's columns in the order they go out.
    CsvExport(const QAbstractItemModel &model, const QList<int> &columns);
    ~CsvExport();
    CsvExport(const CsvExport &) = delete;
    CsvExport &operator=(const CsvExport &) = delete;

    // Rows per chunk between two progress calls.
    void setChunkRows(int rows) { m_chunkRows = qMax(rows, 1); }

    Outcome write(QIODevice &out, const Progress &progress);
    // Through a temporary file in path's folder, which takes path's place only when every row
    // was written: a cancelled or failed export leaves no file, and an earlier one stays whole.
    Outcome writeFile(const QString &path, const Progress &progress);

    // writeFile behind a window-modal progress box titled caption that cancels; the box shows
    // only for an export that takes a while. The window runs on meanwhile.
    Outcome writeFileShowingProgress(const QString &path, QWidget *parent, const QString &caption);

    int rowsWritten() const { return m_written; }
    // Why the export failed.
    QString errorString() const { return m_error; }

    // One field as it goes out: quoted when it holds ";", a quote, CR or LF.
    static QString field(const QString &text);

private:
    QString headerLine() const;
    void appendLine(QString &text, int row) const;
    bool put(QIODevice &out, const QByteArray &bytes);
    void followModel();
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onRearranged();

    const QAbstractItemModel &m_model;
    QList<int> m_columns;
    int m_chunkRows = 2000;
    // The row that goes out next.
    int m_next = 0;
    int m_written = 0;
    QString m_error;
    QList<QMetaObject::Connection> m_connections;
};
