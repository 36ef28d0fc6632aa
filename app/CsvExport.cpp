// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvExport.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <QAbstractItemModel>
#include <QIODevice>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

// An export that takes longer than this shows its progress.
constexpr int ProgressDelayMs = 300;

// The UTF-8 mark by which spreadsheet programs recognise the encoding.
const QByteArray ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
constexpr QChar Separator = u';';
constexpr QChar Quote = u'"';
const QLatin1String LineEnd("\r\n");

// Unquoted, any of these characters would end the field or the line early for a reader.
bool needsQuotes(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == Separator || c == Quote || c == u'\r' || c == u'\n';
    });
}

} // namespace

CsvExport::CsvExport(const QAbstractItemModel &model, const QList<int> &columns)
    : m_model(model), m_columns(columns)
{}

// The connections have no receiver object and their lambdas capture this, so Qt would not drop
// them when the export goes.
CsvExport::~CsvExport()
{
    for (const QMetaObject::Connection &connection : m_connections)
        QObject::disconnect(connection);
}

// Inner quotes are doubled before the outer ones are added: a;b"c becomes "a;b""c".
QString CsvExport::field(const QString &text)
{
    if (!needsQuotes(text))
        return text;
    QString quoted = text;
    quoted.replace(Quote, QStringLiteral("\"\""));
    return Quote + quoted + Quote;
}

// Writes the rows in chunks and calls progress between them. m_next is the model row to write
// next, which the model's signals shift when rows come or go. m_written counts the rows appended
// and is not shifted.
CsvExport::Outcome CsvExport::write(QIODevice &out, const Progress &progress)
{
    m_next = 0;
    m_written = 0;
    m_error.clear();
    followModel();
    // Runs on every return below. The exchange empties m_connections, which leaves the destructor
    // nothing to disconnect.
    const auto unfollow = qScopeGuard([this] {
        for (const QMetaObject::Connection &connection : std::exchange(m_connections, {}))
            QObject::disconnect(connection);
    });
    if (!put(out, ByteOrderMark) || !put(out, headerLine().toUtf8()))
        return Outcome::Failed;
    for (;;) {
        // The row count is read anew for each chunk, as it may change in between. With 250 rows
        // and chunks of 100 the ends are 100, 200 and 250, and progress is called twice. An empty
        // model gives an empty chunk and ends as Written with just the header line.
        const int end = std::min(m_next + m_chunkRows, m_model.rowCount());
        QString chunk;
        for (; m_next < end; ++m_next, ++m_written)
            appendLine(chunk, m_next);
        if (!put(out, chunk.toUtf8()))
            return Outcome::Failed;
        if (m_next >= m_model.rowCount())
            return Outcome::Written;
        // Cancelling is looked at before m_error, so an export that was cancelled is reported as
        // such even if the model was rearranged during the same call.
        if (!progress(m_next, m_model.rowCount()))
            return Outcome::Cancelled;
        // The model may have changed while the progress call ran the event loop.
        if (!m_error.isEmpty())
            return Outcome::Failed;
    }
}

CsvExport::Outcome CsvExport::writeFile(const QString &path, const Progress &progress)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed or
    // cancelled export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return Outcome::Failed;
    }
    const Outcome outcome = write(file, progress);
    if (outcome != Outcome::Written) {
        file.cancelWriting();
        return outcome;
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return Outcome::Failed;
    }
    return Outcome::Written;
}

QString CsvExport::headerLine() const
{
    QStringList captions;
    for (const int column : m_columns)
        captions.append(field(m_model.headerData(column, Qt::Horizontal).toString()));
    return captions.join(Separator) + LineEnd;
}

void CsvExport::appendLine(QString &text, int row) const
{
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (i > 0)
            text += Separator;
        text += field(m_model.index(row, m_columns[i]).data().toString());
    }
    text += LineEnd;
}

bool CsvExport::put(QIODevice &out, const QByteArray &bytes)
{
    // A short write counts as a failure, just as the -1 of an error does.
    if (out.write(bytes) == bytes.size())
        return true;
    m_error = out.errorString();
    return false;
}

void CsvExport::followModel()
{
    const QAbstractItemModel *model = &m_model;
    // Inserted and removed rows can be followed by moving m_next. After the other changes the rows
    // or columns written so far may no longer fit the rest, so those end the export.
    m_connections = {
        QObject::connect(
            model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex &, int first, int last) { onRowsInserted(first, last); }),
        QObject::connect(
            model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex &, int first, int last) { onRowsRemoved(first, last); }),
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { onRearranged(); }),
        QObject::connect(model, &QAbstractItemModel::layoutChanged, [this] { onRearranged(); }),
        QObject::connect(model, &QAbstractItemModel::rowsMoved, [this] { onRearranged(); }),
        QObject::connect(model, &QAbstractItemModel::columnsInserted, [this] { onRearranged(); }),
        QObject::connect(model, &QAbstractItemModel::columnsRemoved, [this] { onRearranged(); }),
        QObject::connect(model, &QAbstractItemModel::columnsMoved, [this] { onRearranged(); }),
    };
}

// Rows before the next one were written already: the next one moves with them.
void CsvExport::onRowsInserted(int first, int last)
{
    // Rows inserted exactly at m_next push the next row down and are left out: with m_next at 100,
    // an insert of 100 to 104 makes it 105. An insert at 101 changes nothing here, and its rows
    // are written in their turn.
    if (first <= m_next)
        m_next += last - first + 1;
}

void CsvExport::onRowsRemoved(int first, int last)
{
    // max handles a removal that reaches past m_next: at 100, removing 98 to 102 gives 98, the row
    // that followed the removed ones. Removing 10 to 14 gives 95.
    if (first < m_next)
        m_next = std::max(first, m_next - (last - first + 1));
}

void CsvExport::onRearranged()
{
    // The text doubles as the stop sign: write finds it after the progress call and fails before
    // the next chunk.
    m_error = QStringLiteral("Görünüm dışa aktarılırken değişti");
}

CsvExport::Outcome CsvExport::writeFileShowingProgress(const QString &path, QWidget *parent,
                                                       const QString &caption)
{
    QProgressDialog progress(QStringLiteral("Dışa aktarılıyor…"), QStringLiteral("İptal"), 0,
                             m_model.rowCount(), parent);
    progress.setWindowTitle(caption);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(ProgressDelayMs);
    // The total is passed on each time because the model may grow or shrink during the export.
    // Processing events here is what lets a click on the cancel button arrive, and also what lets
    // the model change between chunks.
    return writeFile(path, [&progress](int written, int total) {
        progress.setMaximum(total);
        progress.setValue(written);
        // Until the box shows and blocks the window, what the user does there waits.
        QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents
                                                             : QEventLoop::ExcludeUserInputEvents);
        return !progress.wasCanceled();
    });
}
