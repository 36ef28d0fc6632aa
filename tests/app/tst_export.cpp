// SPDX-License-Identifier: GPL-3.0-or-later
// Export of the records as CSV: the writer on Qt's own table model, and the real window's
// context menu over a real SQLite file.
#include "AttendanceDataSet.h"
#include "AttendanceGridView.h"
#include "AttendanceModel.h"
#include "CsvExport.h"
#include "ErrorReporter.h"
#include "GridHeader.h"
#include "Main.h"
#include "Queries.h"
#include "SaveFilePrompt.h"
#include "Startup.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Checks the CSV export on two levels. The first tests drive CsvExport directly over a small
// in-memory model, with a progress callback that cancels, changes the model or just goes on
// between chunks. The later ones open the real window over a prepared SQLite file and start the
// export by menu or action, with the save prompt answered by m_exportPath. Each test gets fresh
// file names from init(), and cleanup() fails a test that leaves a report behind, so a test that
// expects one must clear m_reports itself.
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// One row for PSGIRIS, each value bound as text in the form the columns hold; day() and at() build
// the first two.
struct Record
{
    QString tarih;
    QString saat;
    QString aciklama;
    QString pdksNo;
};

// A date with its time of day: day(5) gives "2026-12-05 00:00:00.000". The day is padded to two
// digits so that the texts also sort by date.
QString day(int dayOfMonth, const QString &time = QStringLiteral("00:00:00"))
{
    return QStringLiteral("2026-12-%1 %2.000").arg(dayOfMonth, 2, 10, QLatin1Char('0')).arg(time);
}

// A time without a date sits on 1899-12-30, day zero of OLE dates: at("08:00:00") gives
// "1899-12-30 08:00:00.000".
QString at(const QString &time)
{
    return QStringLiteral("1899-12-30 ") + time + QStringLiteral(".000");
}

// The records of RFC 4180 text: fields split at ";", lines at CRLF, quoted fields may hold
// both, a doubled quote inside quotes is one quote.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> lines;
    QStringList fields;
    QString field;
    // Inside quotes, separators and line ends are plain text; this flag carries that state from
    // one character to the next.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote must be tested before the closing one. The ++i consumes its second
            // half, which would otherwise be taken as the end of the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            // The exchange hands the finished field over and leaves an empty one for the next, so
            // ";;" yields empty fields instead of losing them.
            fields.append(std::exchange(field, {}));
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // Outside quotes a line ends at CR and LF together; a lone one of them is kept as part
            // of the field.
            fields.append(std::exchange(field, {}));
            lines.append(std::exchange(fields, {}));
            ++i;
        } else {
            field += c;
        }
    }
    // Text that ends in CRLF has nothing left over here and gains no extra line. An empty last
    // record still counts: "AD\r\n\r\n" gives the two lines {"AD"} and {""}.
    if (!field.isEmpty() || !fields.isEmpty())
        lines.append(fields << field);
    return lines;
}

// A table model of one text column "AD" holding texts.
std::unique_ptr<QStandardItemModel> namesModel(const QStringList &texts)
{
    // Starts with no rows and one column; the model takes ownership of the items appended to it.
    auto model = std::make_unique<QStandardItemModel>(0, 1);
    model->setHorizontalHeaderLabels({QStringLiteral("AD")});
    for (const QString &text : texts)
        model->appendRow(new QStandardItem(text));
    return model;
}

// Both ends are included, so numbered(6, 6) is the single text "6".
QStringList numbered(int from, int to)
{
    QStringList texts;
    for (int i = from; i <= to; ++i)
        texts.append(QString::number(i));
    return texts;
}

// The whole file expected for these names. It borrows CsvExport::field for the quoting, which
// quoting() checks against literal texts.
QByteArray csvOfNames(const QStringList &names)
{
    QByteArray bytes = Bom + "AD\r\n";
    for (const QString &name : names)
        bytes += CsvExport::field(name).toUtf8() + "\r\n";
    return bytes;
}

using ModelChange = std::function<void(QStandardItemModel &)>;

} // namespace

// Lets a function travel as a column of test data through addColumn and QFETCH.
Q_DECLARE_METATYPE(ModelChange)

class ExportTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void quoting_data();
    void quoting();
    void aCancelledExportLeavesNoFile();
    void aWriteFailureIsReported_data();
    void aWriteFailureIsReported();
    void rowsChangingDuringTheExport_data();
    void rowsChangingDuringTheExport();
    void aResetDuringTheExportFailsIt();

    void theContextMenuExportsWhatTheViewShows();
    void cancellingTheProgressBoxLeavesTheEarlierFile();
    void aFolderThatDoesNotExistIsReported();

private:
    void startStation(const QList<Record> &records);
    // Right-clicks the records view and picks the menu item with that text; the menu's items.
    QStringList pickFromContextMenu(const QString &item);
    // The header captions and the cells of the records view, as it shows them.
    QList<QStringList> shownTable() const;

    // Advanced by init() and part of the names of the CSV file, the database and the journal,
    // which keeps one test's files apart from another's.
    int m_files = 0;
    // The answer to the save prompt, looked up at the moment it is asked.
    QString m_exportPath;
};

void ExportTest::initTestCase()
{
    WindowFixture::initTestCase();
    // Fixes the default locale, whatever the machine uses, because expected texts such as
    // "13.12.2026" are written out in the tests.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
}

void ExportTest::init()
{
    WindowFixture::init();
    m_exportPath = m_dir.filePath(QStringLiteral("kayitlar-%1.csv").arg(++m_files));
    // The lambda captures this rather than the path, so a test may still change m_exportPath
    // before it starts the export.
    SaveFilePrompt::setResponder([this](const QString &) { return m_exportPath; });
}

void ExportTest::cleanup()
{
    WindowFixture::cleanup();
    SaveFilePrompt::setResponder({});
    // Stands last because a failing QVERIFY2 returns at once and would skip the steps before it,
    // leaving the responder set for the next test.
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
}

void ExportTest::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Zeynep Ak"
                           << "Zeynep Ak";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("Turkish letters") << "Şükrü Güneş, Işıl Çelik, İğdır"
                                     << "Şükrü Güneş, Işıl Çelik, İğdır";
    QTest::newRow("separator") << "Ak; Zeynep"
                               << "\"Ak; Zeynep\"";
    QTest::newRow("quotes") << "Ayşe \"Işıl\" Çelik"
                            << "\"Ayşe \"\"Işıl\"\" Çelik\"";
    // One quote becomes four characters: the opening quote, the doubled one and the closing quote.
    QTest::newRow("only a quote") << "\""
                                  << "\"\"\"\"";
    QTest::newRow("line feed") << "Ömer\nÖz"
                               << "\"Ömer\nÖz\"";
    QTest::newRow("CR LF") << "Ömer\r\nÖz"
                           << "\"Ömer\r\nÖz\"";
    // The separator is a semicolon, so a decimal comma needs no quotes; blanks at the ends must
    // come through untrimmed.
    QTest::newRow("comma and blanks stay bare") << " 1,5 "
                                                << " 1,5 ";
}

// Each case through the whole writer: byte order mark, header, the field, CRLF.
void ExportTest::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(CsvExport::field(text), field);
    const auto model = namesModel({text});
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    CsvExport csv(*model, {0});
    QCOMPARE(csv.write(out, [](int, int) { return true; }), CsvExport::Outcome::Written);
    QCOMPARE(out.data(), Bom + "AD\r\n" + field.toUtf8() + "\r\n");
    // Reading the bytes back must give the original text, which also shows that a line break
    // inside quotes does not split the record.
    QCOMPARE(parseCsv(QString::fromUtf8(out.data().mid(Bom.size()))),
             QList<QStringList>({{"AD"}, {text}}));
    // Counts records, not lines of text: the header is left out, and a name with a line break is
    // still one.
    QCOMPARE(csv.rowsWritten(), 1);
}

// Stopped after its first chunk: no file, no temporary file, and the file an earlier export
// wrote under that name stays as it was.
void ExportTest::aCancelledExportLeavesNoFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kayitlar.csv"));
    const auto model = namesModel(numbered(1, 10));
    CsvExport csv(*model, {0});
    csv.setChunkRows(3);
    int calls = 0;
    // Says stop for exactly "3 of 10", the state after the first chunk. Any other pair of numbers
    // lets the export go on, and the later checks on calls and rowsWritten() then fail.
    const auto stopAtOnce = [&calls](int written, int total) {
        ++calls;
        return written != 3 || total != 10;
    };
    QCOMPARE(csv.writeFile(path, stopAtOnce), CsvExport::Outcome::Cancelled);
    QCOMPARE(calls, 1);
    QCOMPARE(csv.rowsWritten(), 3);
    // Hidden entries are listed too, so that a temporary file with a leading dot would be noticed.
    QVERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // The same object can write again after a cancel, and starts over from the first row: the file
    // must hold all ten names.
    QCOMPARE(csv.writeFile(path, [](int, int) { return true; }), CsvExport::Outcome::Written);
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    earlier.close();
    QCOMPARE(before, csvOfNames(numbered(1, 10)));
    // Makes the model differ from the file, so that a cancelled export which had replaced it would
    // show in the comparison.
    model->setItem(0, new QStandardItem(QStringLiteral("changed")));
    calls = 0;
    QCOMPARE(csv.writeFile(path, stopAtOnce), CsvExport::Outcome::Cancelled);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), before);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"kayitlar.csv"}));
}

void ExportTest::aWriteFailureIsReported_data()
{
    QTest::addColumn<bool>("deviceFull");
    QTest::newRow("folder that does not exist") << false;
    QTest::newRow("device full (/dev/full)") << true;
}

// Permissions cannot make a folder read-only for root, who runs these tests here: a full
// device stands for the failure after the file was opened.
void ExportTest::aWriteFailureIsReported()
{
    QFETCH(bool, deviceFull);
    const auto model = namesModel(numbered(1, 10));
    CsvExport csv(*model, {0});
    const auto goOn = [](int, int) { return true; };
    if (deviceFull) {
        QFile full(QStringLiteral("/dev/full"));
        // Linux refuses each write to /dev/full for lack of space. Unbuffered, the refusal comes
        // back from the write itself and not from a later flush.
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("no /dev/full here");
        QCOMPARE(csv.write(full, goOn), CsvExport::Outcome::Failed);
    } else {
        const QString path = m_dir.filePath(QStringLiteral("yok/kayitlar.csv"));
        QCOMPARE(csv.writeFile(path, goOn), CsvExport::Outcome::Failed);
        QVERIFY(!QFile::exists(path));
    }
    QVERIFY(!csv.errorString().isEmpty());
    // Rows that did not reach their target are not counted as written, whether the opening or the
    // writing failed.
    QCOMPARE(csv.rowsWritten(), 0);
}

void ExportTest::rowsChangingDuringTheExport_data()
{
    QTest::addColumn<ModelChange>("change");
    QTest::addColumn<QStringList>("written");
    // The row is captured by value because the returned function runs long after this one has
    // returned.
    const auto insertAt = [](int row) {
        return ModelChange([row](QStandardItemModel &model) {
            model.insertRow(row, new QStandardItem(QStringLiteral("new")));
        });
    };
    const auto removeAt = [](int row, int count) {
        return ModelChange(
            [row, count](QStandardItemModel &model) { model.removeRows(row, count); });
    };
    // Six rows in chunks of three: the change comes between the chunks.
    QTest::newRow("inserted at the top") << insertAt(0) << numbered(1, 6);
    // The new row lands at index 3, just ahead of "4". It counts as belonging to the part already
    // written and stays out of the file.
    QTest::newRow("inserted before the next row") << insertAt(3) << numbered(1, 6);
    // Index 4 lies behind "4" and ahead of "5", in the part still to come, so the new row is
    // written there.
    QTest::newRow("inserted after the next row")
        << insertAt(4) << numbered(1, 4) + QStringList{"new"} + numbered(5, 6);
    // "1" is already in the file and stays there. The next row moves from index 3 to 2; keeping
    // index 3 would skip "4".
    QTest::newRow("removed at the top") << removeAt(0, 1) << numbered(1, 6);
    // Takes away "3", already written, and "4", still waiting: the file keeps "3", lacks "4" and
    // goes on with "5".
    QTest::newRow("removed across the next row")
        << removeAt(2, 2) << numbered(1, 3) + numbered(5, 6);
    // Takes away "5" before its turn, so it is missing from the file.
    QTest::newRow("removed after the next row")
        << removeAt(4, 1) << numbered(1, 4) + numbered(6, 6);
}

// Rows that a card read adds or a delivery removes while the export runs: none goes out twice
// and none that stays is left out.
void ExportTest::rowsChangingDuringTheExport()
{
    QFETCH(ModelChange, change);
    QFETCH(QStringList, written);
    const auto model = namesModel(numbered(1, 6));
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    CsvExport csv(*model, {0});
    csv.setChunkRows(3);
    bool changed = false;
    const auto changeOnce = [&](int, int) {
        // The callback comes again after later chunks; the exchange makes the change happen at the
        // first call, when three rows are out.
        if (!std::exchange(changed, true))
            change(*model);
        return true;
    };
    QCOMPARE(csv.write(out, changeOnce), CsvExport::Outcome::Written);
    QVERIFY(changed);
    QCOMPARE(out.data(), csvOfNames(written));
    // Rows removed after they were written still count: with the top row removed, six are written
    // although the model ends with five.
    QCOMPARE(csv.rowsWritten(), written.size());
}

void ExportTest::aResetDuringTheExportFailsIt()
{
    const auto model = namesModel(numbered(1, 6));
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    CsvExport csv(*model, {0});
    csv.setChunkRows(3);
    const auto sortAnew = [&](int, int) {
        // Sorting reorders the rows under the writer. After 1, 2, 3 the order is 6 to 1, so going
        // on at index 3 would write 3, 2, 1 again and leave out 4, 5 and 6; the export has to fail
        // instead.
        model->sort(0, Qt::DescendingOrder);
        return true;
    };
    QCOMPARE(csv.write(out, sortAnew), CsvExport::Outcome::Failed);
    QVERIFY(!csv.errorString().isEmpty());
    QCOMPARE(csv.rowsWritten(), 3);
}

// The SQLite file gets its records before the window opens it.
void ExportTest::startStation(const QList<Record> &records)
{
    const QString path = m_dir.filePath(QStringLiteral("personel%1.db").arg(m_files));
    {
        // The connection and its query live in this block because removeDatabase needs them gone;
        // otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fixture");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &statement : Queries::sqliteSchema())
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        // One transaction for the inserts: thousands of rows would otherwise each cost a commit of
        // their own.
        QVERIFY(db.transaction());
        query.prepare("INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) VALUES (?, ?, ?, ?)");
        for (const Record &record : records) {
            query.addBindValue(record.tarih);
            query.addBindValue(record.saat);
            query.addBindValue(record.aciklama);
            query.addBindValue(record.pdksNo);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        QVERIFY(db.commit());
    }
    QSqlDatabase::removeDatabase("fixture");

    // The port just fills the setting; these tests never press connect. The database and journal
    // names follow m_files, so one call per test gets new files.
    QVERIFY(
        startWindow({.port = QStringLiteral("4370"),
                     .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + path,
                     .journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(m_files))}));
    m_window->show();
    m_window->activateWindow();
    // Key presses and focus in the filter row need an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

QStringList ExportTest::pickFromContextMenu(const QString &item)
{
    QStringList items;
    // Destroyed on return: a menu that never opened leaves no callback behind.
    QTimer picker;
    picker.setSingleShot(true);
    // Runs while the menu is open and does the user's part. It notes the texts of the menu before
    // choosing, so the caller can compare the whole menu.
    connect(&picker, &QTimer::timeout, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            items.append(action->text());
            if (action->text() == item)
                chosen = action;
        }
        if (!chosen) {
            // Without the wanted item the menu is closed by hand, since an open menu would keep
            // the sendEvent below from returning.
            menu->close();
            return;
        }
        // Chooses as the keyboard would, by highlighting the item and pressing Return, so the menu
        // itself closes and triggers it.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Must be armed before the event is sent: sendEvent returns after the handler is done, and the
    // timer fires in the event loop the open menu runs.
    picker.start(0);
    QWidget *viewport = m_window->DBG->viewport();
    const QPoint at = viewport->rect().center();
    // Carries both positions, the one inside the viewport and the one on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return items;
}

QList<QStringList> ExportTest::shownTable() const
{
    const AttendanceGridView &view = *m_window->DBG;
    const QAbstractItemModel &model = *view.model();
    // Starts with one empty line, which the header captions fill.
    QList<QStringList> table{{}};
    // The same column list serves captions and cells, so hidden columns drop out of both and
    // dragged ones keep their place.
    for (const int column : view.shownColumns())
        table.front().append(model.headerData(column, Qt::Horizontal).toString());
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (const int column : view.shownColumns())
            cells.append(model.index(row, column).data().toString());
        table.append(cells);
    }
    return table;
}

// Filtered on a card by the filter row, sorted oldest first, SAAT hidden and PDKSNO dragged to
// the front: the file holds that, cell for cell, also the texts that need quotes.
void ExportTest::theContextMenuExportsWhatTheViewShows()
{
    startStation({{day(14), at("08:00:00"), QStringLiteral("Şükrü Güneş; İğdır"), "123"},
                  {day(13), at("10:00:00"), QStringLiteral("Ayşe \"Işıl\" Çelik"), "123"},
                  {day(14), at("09:00:00"), QStringLiteral("Zeynep Ak"), "457"},
                  {day(14), at("07:00:00"), QStringLiteral("Ömer\nÖz"), "123"},
                  {day(12, "15:30:00"), at("15:30:00"), QStringLiteral("Can"), "123"}});
    AttendanceGridView *view = m_window->DBG;
    QLineEdit *filter = view->gridHeader()->filterEditor(AttendanceDataSet::PDKSNO);
    QVERIFY(filter);
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("123"));
    QTest::keyClick(filter, Qt::Key_Return);
    // The second key decides between the two remaining records of the 14th, 07:00 before 08:00,
    // although its column is hidden right after.
    view->attendanceModel()->setSortKeys({{AttendanceDataSet::TARIH, Qt::AscendingOrder},
                                          {AttendanceDataSet::SAAT, Qt::AscendingOrder}});
    view->setColumnShown(AttendanceDataSet::SAAT, false);
    QHeaderView *header = view->horizontalHeader();
    // moveSection counts positions on the screen, not columns of the model, hence the two
    // visualIndex calls.
    header->moveSection(header->visualIndex(AttendanceDataSet::PDKSNO),
                        header->visualIndex(AttendanceDataSet::TARIH));
    QCOMPARE(view->model()->rowCount(), 4);

    QCOMPARE(pickFromContextMenu(QStringLiteral("Dışa aktar (CSV)…")),
             QStringList({"Dışa aktar (CSV)…"}));
    QFile file(m_exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(Bom));
    // Compares with the view first; the literal text after it then fixes the bytes themselves:
    // separators, quotes, line ends, and dates that show a time when it is not midnight.
    QCOMPARE(parseCsv(QString::fromUtf8(bytes.mid(Bom.size()))), shownTable());
    QCOMPARE(QString::fromUtf8(bytes), QString::fromUtf8(Bom) +
                                           "PDKSNO;TARIH;ACIKLAMA\r\n"
                                           "123;12.12.2026 15:30:00;Can\r\n"
                                           "123;13.12.2026;\"Ayşe \"\"Işıl\"\" Çelik\"\r\n"
                                           "123;14.12.2026;\"Ömer\nÖz\"\r\n"
                                           "123;14.12.2026;\"Şükrü Güneş; İğdır\"\r\n");
    QCOMPARE(logLines(),
             QStringList({QStringLiteral("Dışa aktarıldı: 4 kayıt → ") + m_exportPath}));
    // The view is as it was.
    QCOMPARE(view->model()->rowCount(), 4);
    QCOMPARE(view->shownColumns(), QList<int>({AttendanceDataSet::PDKSNO, AttendanceDataSet::TARIH,
                                               AttendanceDataSet::ACIKLAMA}));
}

// The box is cancelled while the rows go out (in chunks of 2,000): the file of an earlier
// export stays as it was, nothing is logged, nothing is reported.
void ExportTest::cancellingTheProgressBoxLeavesTheEarlierFile()
{
    QList<Record> records;
    for (int i = 0; i < 12'000; ++i)
        records.append({day(1 + i % 28), at("08:00:00"), QStringLiteral("Kişi %1").arg(i),
                        QString::number(1000 + i)});
    startStation(records);
    {
        QFile earlier(m_exportPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier export\r\n");
    }
    int boxesCancelled = 0;
    QTimer canceller;
    connect(&canceller, &QTimer::timeout, this, [&] {
        auto *box = m_window->findChild<QProgressDialog *>();
        // The timer keeps firing while the export turns the event loop. The wasCanceled test makes
        // one box count once, however often it is found before it goes away.
        if (box && !box->wasCanceled()) {
            box->cancel();
            ++boxesCancelled;
        }
    });
    canceller.start(0);
    // Returns after the export has ended, so the checks below see its final state.
    m_window->actDisaAktar->trigger();
    canceller.stop();
    QCOMPARE(boxesCancelled, 1);
    QFile file(m_exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("earlier export\r\n"));
    QVERIFY(logLines().isEmpty());
    QVERIFY(!m_window->findChild<QProgressDialog *>());
    const QString name = QFileInfo(m_exportPath).fileName();
    // The trailing wildcard also finds a temporary file named after the target with something
    // appended.
    QCOMPARE(QDir(m_dir.path()).entryList({name + QLatin1Char('*')}, QDir::Files | QDir::Hidden),
             QStringList({name}));
}

void ExportTest::aFolderThatDoesNotExistIsReported()
{
    startStation({{day(14), at("08:00:00"), QStringLiteral("Zeynep Ak"), "123"}});
    m_exportPath = m_dir.filePath(QStringLiteral("yok/kayitlar.csv"));
    m_window->actDisaAktar->trigger();
    QCOMPARE(m_reports.size(), 1);
    // The report names the path and then, after the colon, gives a reason whose wording is left
    // open here.
    QVERIFY2(m_reports.front().startsWith(QStringLiteral("Dışa aktarılamadı: ") + m_exportPath +
                                          QStringLiteral(": ")),
             qPrintable(m_reports.front()));
    // The report was expected; left in place it would fail the check in cleanup().
    m_reports.clear();
    QVERIFY(!QFile::exists(m_exportPath));
    QVERIFY(logLines().isEmpty());
}

QTEST_MAIN(ExportTest)
#include "tst_export.moc"
