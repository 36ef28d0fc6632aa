// SPDX-License-Identifier: GPL-3.0-or-later
// The record views of the real window: the entry/exit view over a real SQLite file, the card
// view over the card list, the log; cards come from the real simulator over TCP.
#include "AttendanceDataSet.h"
#include "AttendanceGridView.h"
#include "AttendanceModel.h"
#include "CardGridView.h"
#include "Clock.h"
#include "ColumnChooser.h"
#include "ConfirmPrompt.h"
#include "ErrorReporter.h"
#include "Field.h"
#include "FilterDropDown.h"
#include "FilterPanel.h"
#include "GridHeader.h"
#include "Main.h"
#include "MemData.h"
#include "MemDataModel.h"
#include "ModelRoles.h"
#include "Queries.h"
#include "Simulator.h"
#include "Startup.h"
#include "Texts.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <optional>

namespace {

// One row of PSGIRIS as startStation writes it before the window opens. The tests fill it with
// brace lists, so the order of the members matters: date, time, staff number, card number.
struct Record
{
    // A complete timestamp, normally made by day(). Its time part is midnight there; another time
    // would show in the TARIH column, as aDateWithATimeOfDayShowsTheTime checks.
    QString tarih;
    QString saat;
    // Left empty, it is stored as SQL NULL and the record belongs to nobody. The values 1 and 2
    // refer to the two staff rows that startStation inserts.
    std::optional<int> sicilId;
    QString pdksNo;
};

// The header texts in the order of the model's column numbers, so that an AttendanceDataSet
// constant also serves as an index here. The ticks expected in columnChooserListsEveryColumn_data
// run parallel to this list: positions 1, 2, 5 and 7 are the four columns shown at the start.
const QStringList Columns{"SICILID",  "TARIH",     "SAAT",   "PERSONEL", "TIP",
                          "ACIKLAMA", "PSGIRISID", "PDKSNO", "MAKINENO", "SEKLI"};

// The day is padded to two digits, so day(3) gives "2026-12-03 00:00:00.000". The argument is not
// checked: callers keep it within 1 to 31.
QString day(int dayOfMonth)
{
    return QStringLiteral("2026-12-%1 00:00:00.000").arg(dayOfMonth, 2, 10, QLatin1Char('0'));
}

// Puts each time on one and the same date, so that SAAT values differ by the time of day alone:
// at("07:00:00") gives "1899-12-30 07:00:00".
QString at(const QString &time)
{
    return QStringLiteral("1899-12-30 ") + time;
}

// A few records of two cards on two days, newest first: 457 on the 14th, 123 twice.
const QList<Record> SomeRecords{{day(13), at("10:00:00"), {}, "123"},
                                {day(14), at("08:00:00"), {}, "457"},
                                {day(14), at("07:00:00"), {}, "123"}};

// Ways of leaving a row that was just added to the card view with nothing typed into it. Each of
// them must drop the row.
enum class LeaveBy { AnotherRow, AnotherControl, Escape };
// Ways of leaving a filter cell: each one makes its value take effect.
enum class LeaveFilterBy { Return, Tab, ShiftTab, ClickOnARow };

} // namespace

// Qt Test passes the values of its data tables through the meta-type system, which has to know
// these types. The macro specialises a Qt template, so it stands at global scope, after the
// unnamed namespace that defines the types.
Q_DECLARE_METATYPE(Record)
Q_DECLARE_METATYPE(LeaveBy)
Q_DECLARE_METATYPE(LeaveFilterBy)

class ViewsTest : public WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds its work by these slots: initTestCase runs once, init and cleanup run around
    // each data row of a test, and a slot ending in _data fills the table for the test of the same
    // name. A helper placed among them would be run as a test, which is why the helpers are below,
    // under plain private.
    void initTestCase();
    void init();
    void cleanup();

    void order_data();
    void order();
    void storedColumns();
    void columnsFillTheWidth_data();
    void columnsFillTheWidth();
    void aReadCardIsShownFocusedAtTheTop();
    void aDateWithATimeOfDayShowsTheTime();
    void filterOnACardNumber_data();
    void filterOnACardNumber();
    void aFilterThatMatchesNothingLeavesNoRows();
    void aPostedRecordThatFailsTheFilterStaysHidden();
    void hidingTarihKeepsTheOrder();
    void columnChooserListsEveryColumn_data();
    void columnChooserListsEveryColumn();
    void columnChooserMovesAColumn_data();
    void columnChooserMovesAColumn();
    void aHeaderClickSorts();
    void aHeaderClickSortsTheCardView();
    void aHeaderDropDownFiltersAndThePanelShowsIt_data();
    void aHeaderDropDownFiltersAndThePanelShowsIt();
    void aCardViewFilterKeepsTheListAndItsEdits();
    void theFilterPanelHidesNoRow();
    void attendanceViewChangesNothing_data();
    void attendanceViewChangesNothing();
    void aClickOpensAnEditorAtOnce();
    void arrowKeysOpenNoEditor();
    void aNewRowLeftUnchangedIsDropped_data();
    void aNewRowLeftUnchangedIsDropped();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void aNameStopsAt20Characters();
    void keysOpenTheFocusedCell_data();
    void keysOpenTheFocusedCell();
    void insertThenTypingFillsTheNewRow();
    void escapeDropsWhatWasTyped_data();
    void escapeDropsWhatWasTyped();
    void aClickPutsTheCaretAtTheClick_data();
    void aClickPutsTheCaretAtTheClick();
    void aKeyMovesNoRowWhileAChangeIsPending_data();
    void aKeyMovesNoRowWhileAChangeIsPending();
    void aTypedCardNumberIsFoundAtTheNextRead_data();
    void aTypedCardNumberIsFoundAtTheNextRead();
    void aRowAddedByHandPreventsTheDeviceLoad();
    void theLogKeepsEveryLine();
    void theFocusedRowCarriesTheMark_data();
    void theFocusedRowCarriesTheMark();
    void sortMarksPointTheUsualWay();
    void anInvalidFilterHidesNoRowAndIsMarked_data();
    void anInvalidFilterHidesNoRowAndIsMarked();

private:
    // The entries of users go to the simulated device and have the form "card number;name", as in
    // "777;Ayşe Yılmaz".
    void startStation(const QList<Record> &records, const QStringList &users = {});
    void readCard(const QString &card);
    QStringList shown(const QTableView &view, int column) const;
    void addCard(const QString &name, const QString &card);
    void showTab(QWidget *page);
    QLineEdit *editCell(int row, int column);
    // The card grid focused on a cell with the keyboard's reach, no editor open.
    void focusCardCell(int row, int column);
    // Typed as a person types: each key to the widget that has the focus then.
    static void type(const QString &text);
    // Made for the PDKSNO cell of the entry/exit view: the checks on where the focus goes next
    // name that cell's neighbours.
    void leaveFilterCell(QLineEdit *filter, LeaveFilterBy leave);
    void clickHeader(GridView *view, int column, Qt::KeyboardModifiers modifiers = {});
    void chooseFromDropDown(GridView *view, int column, const QString &entry);

    // A journal of its own for each test, kept across restarts within it.
    QString m_journalPath;
    // Counts the database files made so far. One test object serves the whole run, so the count
    // goes on from test to test and no file name comes twice.
    int m_files = 0;
    // The texts of the confirmations asked since init, in order. Tests compare it to prove that a
    // question was asked once, or that none was.
    QStringList m_questions;
    // The reply to a confirmation. It is read when the question comes, so a test may set it at a
    // later point than init; until then the answer is no.
    bool m_answer = false;
};

void ViewsTest::initTestCase()
{
    WindowFixture::initTestCase();
    // Many expected texts are Turkish, such as the date "12.12.2026". With the default locale
    // fixed, QLocale() gives the same texts on a machine that is set to another language.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
}

void ViewsTest::init()
{
    WindowFixture::init();
    // The static counter survives between calls, and init runs for each data row too, so even two
    // rows of one test get different files: journal-1.db, journal-2.db and so on. Nothing
    // journaled in one run can reach the next.
    static int serial = 0;
    m_journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
    m_questions.clear();
    m_answer = false;
    // Answers in place of a person, so that no test waits for a dialog. The lambda captures this,
    // not the value of m_answer, and therefore sees what the test sets later.
    ConfirmPrompt::setResponder([this](const QString &text) {
        m_questions.append(text);
        return m_answer;
    });
}

void ViewsTest::cleanup()
{
    WindowFixture::cleanup();
    // The clock and the responder are set through static functions and would otherwise carry over
    // into the next test; the responder also holds a pointer to this object.
    Clock::set({});
    ConfirmPrompt::setResponder({});
    // An error reported during a test fails it even if the test's own checks passed. The check
    // comes last because a failing QVERIFY2 returns at once and would skip the resets above.
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
}

// The SQLite file gets its records (and PSICIL staff 1 "Zeynep Ak", 2 "Ahmet Can") before the
// window opens it.
void ViewsTest::startStation(const QList<Record> &records, const QStringList &users)
{
    // The counter is raised before use, so the first file is personel1.db. A second start within
    // one test gets a fresh database but the same journal.
    const QString path = m_dir.filePath(QStringLiteral("personel%1.db").arg(++m_files));
    {
        // The block ends the life of db and query before removeDatabase below is called; Qt
        // requires that no handle to a connection is left when it is removed. The connection has a
        // name of its own so that it does not take the place of the default one.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fixture");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The tables come from the application's own schema, not from a copy kept here. The
        // statements run one by one because the SQLite driver takes a single statement per exec.
        for (const QString &statement : Queries::sqliteSchema())
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        QVERIFY(query.exec("INSERT INTO PSICIL VALUES (1, '', 'Zeynep', 'Ak', 1), "
                           "(2, '', 'Ahmet', 'Can', 1)"));
        // The records are written in the order given, and the window reads the last one written
        // first. With SomeRecords, the record of the 14th at 07:00 is written third and so becomes
        // row 0 of the list.
        for (const Record &record : records) {
            query.prepare("INSERT INTO PSGIRIS (TARIH, SAAT, SICILID, PDKSNO) VALUES (?, ?, ?, ?)");
            query.addBindValue(record.tarih);
            query.addBindValue(record.saat);
            // A QVariant that has the type int but no value is bound as NULL. A plain 0 would be a
            // staff number instead of the absence of one.
            query.addBindValue(record.sicilId ? QVariant(*record.sicilId)
                                              : QVariant(QMetaType::fromType<int>()));
            query.addBindValue(record.pdksNo);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
    }
    // Only possible here, after the block. It also frees the name "fixture", so that the next call
    // can add the connection again.
    QSqlDatabase::removeDatabase("fixture");

    // The device has to be running before the window starts, because its port goes into the
    // window's settings.
    startDevice(users);
    QVERIFY(startWindow({.port = QString::number(m_device->port()),
                         .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + path,
                         .journalPath = m_journalPath}));
    // Each tester follows the signals and indexes of one model while the test changes it, and
    // turns a broken rule of the model interface into a test failure. It stays with the model the
    // view has at this moment, and the window, as its parent, deletes it.
    new QAbstractItemModelTester(m_window->DBG->model(),
                                 QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_window.get());
    new QAbstractItemModelTester(m_window->DBG2->model(),
                                 QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_window.get());
    // The window must be active before a test goes on: keyboard focus, which many tests set and
    // check, is given only to widgets of the active window.
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Takes one card through the whole path: the simulator queues the event, the window fetches it
// over TCP, and the record is posted. The parts run in a fixed order, so the caller can compare
// results as soon as this returns.
void ViewsTest::readCard(const QString &card)
{
    // The button is enabled while there is no connection. The first read of a test connects, later
    // ones go on with the same connection, and the check below shows that connecting worked.
    if (m_window->btnBaglan->isEnabled())
        m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    // "N" or "N at TIME": the number is the first word.
    m_device->send(QStringLiteral("card ") + card);
    // The simulator confirms the command with a line such as "queued event 1 card 777". Without
    // waiting for it, the timer call below could ask the device before the event is there. For
    // "777 at 2026-12-14T09:05:30" only the first word, 777, goes into the pattern.
    QVERIFY(!m_device
                 ->waitForLine(QRegularExpression(QStringLiteral("^queued event \\d+ card ") +
                                                  card.section(QLatin1Char(' '), 0, 0) +
                                                  QLatin1Char('$')))
                 .isEmpty());
    // The handler is called directly instead of waiting for the next tick, so the read is done
    // when it returns.
    m_window->Timer1Timer(m_window->Timer1);
}

// Reads the display texts through the view's model, hence in sorted and filtered order, from top
// to bottom. A column hidden in the view can be asked for as well.
QStringList ViewsTest::shown(const QTableView &view, int column) const
{
    QStringList texts;
    for (int row = 0; row < view.model()->rowCount(); ++row)
        texts.append(view.model()->index(row, column).data().toString());
    return texts;
}

// Adds a row through the data set, not through the view. Insert places it before the current row
// and the posted row becomes current, so a card added later stands above the earlier ones: adding
// Ayşe and then Mehmet gives Mehmet in row 0 and Ayşe in row 1.
void ViewsTest::addCard(const QString &name, const QString &card)
{
    m_window->pKartlar->Insert();
    m_window->pKartlarIsim->setAsString(name);
    m_window->pKartlarKartNo->setAsString(card);
    m_window->pKartlar->Post();
}

// Must come before a test clicks into the card view or focuses it: a page that is not the current
// one is hidden, and hidden widgets do not get the focus.
void ViewsTest::showTab(QWidget *page)
{
    m_window->cxPageControl1->setCurrentWidget(page);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Clicks the middle of a card cell as a person would and returns the editor this opened. The
// result is null if no editor opened or if it is not a line edit, so callers check it before use.
// Row and column are those of the view, which differ from the list's rows once it is sorted or
// filtered.
QLineEdit *ViewsTest::editCell(int row, int column)
{
    CardGridView *view = m_window->DBG2;
    const QModelIndex index = view->model()->index(row, column);
    // As between two gestures of a person: pending events (an editor closed before) are done.
    QCoreApplication::processEvents();
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    return qobject_cast<QLineEdit *>(view->openEditor());
}

void ViewsTest::order_data()
{
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<QStringList>("cards");
    // Where the first row read (the last one written: the list is read newest first) stands.
    QTest::addColumn<int>("focused");
    // The date outweighs the time: B on the 14th at 08:00 comes before A on the 13th at 10:00. A
    // is written last and read first, and it stands in view row 1.
    QTest::newRow("later date first")
        << QList<Record>{{day(14), at("08:00:00"), {}, "B"}, {day(13), at("10:00:00"), {}, "A"}}
        << QStringList{"B", "A"} << 1;
    // Both times are shown as 09:05, so this order can come only from the stored values, not from
    // the displayed texts. B is written last and is also the top row, hence 0.
    QTest::newRow("same date and minute: later seconds first")
        << QList<Record>{{day(14), at("09:05:10"), {}, "A"}, {day(14), at("09:05:40"), {}, "B"}}
        << QStringList{"B", "A"} << 0;
    // Date and time tie, so the third key decides, ascending: the record without staff comes
    // first, then "Ahmet Can", then "Zeynep Ak". Ahmet's record is written last, so the focus is
    // on row 1.
    QTest::newRow("equal date and time: by PERSONEL")
        << QList<Record>{{day(14), at("09:00:00"), 1, "Zeynep"},
                         {day(14), at("09:00:00"), {}, "nobody"},
                         {day(14), at("09:00:00"), 2, "Ahmet"}}
        << QStringList{"nobody", "Ahmet", "Zeynep"} << 1;
}

void ViewsTest::order()
{
    QFETCH(QList<Record>, records);
    QFETCH(QStringList, cards);
    QFETCH(int, focused);
    startStation(records);
    // The card number column is used as a label here: it tells which record stands where, whatever
    // the other columns show.
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::PDKSNO), cards);
    // The view follows its list: the list's current row is the first row read, wherever the
    // order puts it, and opening the view did not move it.
    QCOMPARE(m_window->tGirisCikis->currentRow(), 0);
    QCOMPARE(m_window->DBG->currentIndex().row(), focused);
}

// Checks the layout a window starts with, before anything is changed. Other tests build on it: on
// the four shown columns, on the order of the records, and on RecId being hidden in the card view.
void ViewsTest::storedColumns()
{
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    QStringList headers;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        headers.append(view->model()->headerData(column, Qt::Horizontal).toString());
    QCOMPARE(headers, Columns);
    QCOMPARE(view->shownColumns(),
             QList<int>({AttendanceDataSet::TARIH, AttendanceDataSet::SAAT,
                         AttendanceDataSet::ACIKLAMA, AttendanceDataSet::PDKSNO}));
    // The order of the keys is their rank: SAAT counts only between equal dates, PERSONEL only
    // between records that agree in both.
    const QList<AttendanceModel::SortKey> keys{{AttendanceDataSet::TARIH, Qt::DescendingOrder},
                                               {AttendanceDataSet::SAAT, Qt::DescendingOrder},
                                               {AttendanceDataSet::PERSONEL, Qt::AscendingOrder}};
    QCOMPARE(view->attendanceModel()->sortKeys(), keys);
    QVERIFY(view->gridHeader()->isFilterRowVisible());
    // No gesture may open an editor in this view; attendanceViewChangesNothing tries it with real
    // keys and a double click.
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Asked of section 0, which exists because the records give the view rows.
    QCOMPARE(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    CardGridView *cards = m_window->DBG2;
    // Column 0, RecId, is part of the card model but hidden; 1 is Isim and 2 is KartNo.
    QCOMPARE(cards->shownColumns(), QList<int>({1, 2}));
    QVERIFY(!cards->gridHeader()->isFilterRowVisible());
    QCOMPARE(cards->model()->rowCount(), 0);
}

void ViewsTest::columnsFillTheWidth_data()
{
    // One width above and one below the stored size, so that the columns are seen both to grow and
    // to shrink.
    QTest::addColumn<int>("windowWidth");
    QTest::newRow("stored size") << 590;
    QTest::newRow("wide") << 1000;
    QTest::newRow("narrow") << 420;
}

void ViewsTest::columnsFillTheWidth()
{
    QFETCH(int, windowWidth);
    // Enough rows for a vertical scroll bar, which narrows the row area.
    QList<Record> records;
    // i % 28 keeps the day between 1 and 28: i = 27 gives the 28th, and i = 28 starts again at the
    // 1st.
    for (int i = 0; i < 40; ++i)
        records.append({day(1 + i % 28), at("08:00:00"), {}, QString::number(i)});
    startStation(records);
    addCard(QStringLiteral("Ayşe Yılmaz"), QStringLiteral("123"));
    m_window->resize(windowWidth, m_window->height());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // Adds up the shown columns only, as these are the ones that share the width. It takes a
    // GridView, so it serves both views.
    auto sum = [](const GridView &view) {
        int width = 0;
        for (const int column : view.shownColumns())
            width += view.horizontalHeader()->sectionSize(column);
        return width;
    };
    AttendanceGridView *view = m_window->DBG;
    // Compared with the viewport, not with the view: the indicator column, the frame and the
    // vertical scroll bar are already taken off there.
    QCOMPARE(sum(*view), view->viewport()->width());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    const int tarih = view->horizontalHeader()->sectionSize(AttendanceDataSet::TARIH);
    // The next check multiplies crosswise to avoid a division: exact shares would make tarih * 86
    // equal to saat * 160. A width that is one pixel off changes the first product by 86 or the
    // second by 160, which gives the limit of 246.
    const int saat = view->horizontalHeader()->sectionSize(AttendanceDataSet::SAAT);
    // 160 to 86, within the rounding of one pixel each.
    QVERIFY2(qAbs(tarih * 86 - saat * 160) <= 160 + 86,
             qPrintable(QStringLiteral("%1 : %2").arg(tarih).arg(saat)));
    QVERIFY(view->horizontalHeader()->sectionSize(AttendanceDataSet::ACIKLAMA) >
            view->horizontalHeader()->sectionSize(AttendanceDataSet::PDKSNO));

    // Dragging an edge: the column takes the width, the columns to its right make room.
    QHeaderView *header = view->horizontalHeader();
    const int aciklama = header->sectionSize(AttendanceDataSet::ACIKLAMA);
    // resizeSection emits the same sectionResized signal as an edge moved with the mouse. SAAT
    // gains 20 pixels, TARIH on its left must keep its width, and ACIKLAMA on its right gives way.
    // One pixel is allowed for rounding.
    header->resizeSection(AttendanceDataSet::SAAT, saat + 20);
    QCOMPARE(sum(*view), view->viewport()->width());
    QVERIFY(qAbs(header->sectionSize(AttendanceDataSet::SAAT) - (saat + 20)) <= 1);
    QVERIFY(qAbs(header->sectionSize(AttendanceDataSet::TARIH) - tarih) <= 1);
    QVERIFY(header->sectionSize(AttendanceDataSet::ACIKLAMA) < aciklama);

    // Showing a column divides the width again.
    view->setColumnShown(AttendanceDataSet::PERSONEL, true);
    QCOMPARE(sum(*view), view->viewport()->width());

    showTab(m_window->cxTabSheet2);
    CardGridView *cards = m_window->DBG2;
    QCOMPARE(sum(*cards), cards->viewport()->width());
    // Isim and KartNo get equal shares; an odd width leaves a difference of one pixel.
    QVERIFY(qAbs(cards->horizontalHeader()->sectionSize(1) -
                 cards->horizontalHeader()->sectionSize(2)) <= 1);
}

void ViewsTest::aReadCardIsShownFocusedAtTheTop()
{
    // The date is taken once and used both for the card that is sent and for the text expected, so
    // the two cannot disagree.
    const QDate today = QDate::currentDate();
    startStation(SomeRecords, {QStringLiteral("777;Ayşe Yılmaz")});
    // Gives the event a time of its own with seconds that are not zero: 09:05:30 has to appear as
    // "09:05" below.
    readCard(QStringLiteral("777 at ") + today.toString(Qt::ISODate) + QStringLiteral("T09:05:30"));
    AttendanceGridView *view = m_window->DBG;
    QCOMPARE(view->model()->rowCount(), SomeRecords.size() + 1);
    auto cell = [view](int column) { return view->model()->index(0, column).data().toString(); };
    QCOMPARE(cell(AttendanceDataSet::TARIH), QLocale().toString(today, QLocale::ShortFormat));
    QCOMPARE(cell(AttendanceDataSet::SAAT), QStringLiteral("09:05"));
    QCOMPARE(cell(AttendanceDataSet::ACIKLAMA), QStringLiteral("Ayşe Yılmaz"));
    QCOMPARE(cell(AttendanceDataSet::PDKSNO), QStringLiteral("777"));
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(view->selectionModel()->isRowSelected(0, QModelIndex()));
    // The view and the list number their rows differently. The new record is appended to the list
    // and is its last row, while the view shows the same record in row 0.
    QCOMPARE(m_window->tGirisCikis->currentRow(), m_window->tGirisCikis->recordCount() - 1);
    // Shown apart until the database has it.
    QTRY_VERIFY(!view->model()->index(0, 0).data(ModelRoles::PendingRole).toBool());

    // The list's card row found is the card view's focused row.
    QCOMPARE(m_window->DBG2->currentIndex().row(), m_window->pKartlar->currentRow());
}

void ViewsTest::aDateWithATimeOfDayShowsTheTime()
{
    // The time part of the date is not midnight, so TARIH shows it in full, with seconds. SAAT
    // still shows hours and minutes only.
    startStation({{QStringLiteral("2026-12-12 13:45:10.000"), at("13:45:10"), {}, "1"}});
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::TARIH), QStringList({"12.12.2026 13:45:10"}));
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::SAAT), QStringList({"13:45"}));
}

// Leaves the filter cell in the given way and checks where the focus went. It expects the PDKSNO
// cell with the starting columns, and for the click at least one row in the view.
void ViewsTest::leaveFilterCell(QLineEdit *filter, LeaveFilterBy leave)
{
    AttendanceGridView *view = m_window->DBG;
    switch (leave) {
    case LeaveFilterBy::Return:
        // Confirms the value; the cell keeps the focus.
        QTest::keyClick(filter, Qt::Key_Return);
        // Returns from the function instead of leaving the switch, because the check at the end
        // demands that the cell has lost the focus, and Return keeps it there.
        return;
    case LeaveFilterBy::Tab:
        QTest::keyClick(filter, Qt::Key_Tab);
        // PDKSNO is the last shown column: on to the rows.
        QVERIFY(view->hasFocus());
        break;
    case LeaveFilterBy::ShiftTab:
        QTest::keyClick(filter, Qt::Key_Backtab);
        // Back to the cell of the column on its left.
        QVERIFY(view->gridHeader()->filterEditor(AttendanceDataSet::ACIKLAMA)->hasFocus());
        break;
    case LeaveFilterBy::ClickOnARow:
        // Clicks row 0, which is there at both calls in filterOnACardNumber: three rows before the
        // filter takes effect, two while it is on.
        QTest::mouseClick(
            view->viewport(), Qt::LeftButton, {},
            view->visualRect(view->model()->index(0, AttendanceDataSet::SAAT)).center());
        QVERIFY(view->hasFocus());
        break;
    }
    QVERIFY(!filter->hasFocus());
}

void ViewsTest::filterOnACardNumber_data()
{
    QTest::addColumn<LeaveFilterBy>("leave");
    QTest::newRow("Return") << LeaveFilterBy::Return;
    QTest::newRow("Tab") << LeaveFilterBy::Tab;
    QTest::newRow("Shift+Tab") << LeaveFilterBy::ShiftTab;
    QTest::newRow("a click on a row") << LeaveFilterBy::ClickOnARow;
}

// Each way of leaving is used twice: once to put the filter on and once, with the cell emptied, to
// take it off.
void ViewsTest::filterOnACardNumber()
{
    QFETCH(LeaveFilterBy, leave);
    startStation(SomeRecords);
    QLineEdit *filter = m_window->DBG->gridHeader()->filterEditor(AttendanceDataSet::PDKSNO);
    QVERIFY(filter && filter->isVisible());
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("123"));
    // Nothing happens before the cell is left.
    QCOMPARE(m_window->DBG->model()->rowCount(), 3);
    leaveFilterCell(filter, leave);
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::PDKSNO), QStringList({"123", "123"}));
    // The filter belongs to the view. The data set keeps its three records, and nothing is read
    // again.
    QCOMPARE(m_window->tGirisCikis->recordCount(), 3);

    // Needed for the ways that moved the focus elsewhere; after Return the cell still has it.
    filter->setFocus();
    filter->selectAll();
    QTest::keyClick(filter, Qt::Key_Backspace);
    leaveFilterCell(filter, leave);
    // An empty cell is no condition, so all rows are back in the stored order: the 14th at 08:00
    // (457), the 14th at 07:00 (123), the 13th (123).
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::PDKSNO), QStringList({"457", "123", "123"}));
}

// The date can be read but no record has it, so an empty view is the right result. The header and
// the cell with its text must remain, or there would be no way to change the filter back.
void ViewsTest::aFilterThatMatchesNothingLeavesNoRows()
{
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    QLineEdit *filter = view->gridHeader()->filterEditor(AttendanceDataSet::TARIH);
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("1.1.2020"));
    QTest::keyClick(filter, Qt::Key_Return);
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY(view->horizontalHeader()->isVisible());
    QVERIFY(filter->isVisible());
    QCOMPARE(filter->text(), QStringLiteral("1.1.2020"));
    // With no row left there is nothing to focus, so the current index has to be invalid rather
    // than point at a row that is gone.
    QVERIFY(!view->currentIndex().isValid());
}

void ViewsTest::aPostedRecordThatFailsTheFilterStaysHidden()
{
    startStation(SomeRecords, {QStringLiteral("777;Ayşe Yılmaz")});
    // Set on the model directly; the way through the filter cell has its own test.
    m_window->DBG->attendanceModel()->setFilterText(AttendanceDataSet::PDKSNO, "123");
    readCard(QStringLiteral("777"));
    // The new record reaches the list, four instead of three, while the view goes on showing the
    // two records that match.
    QCOMPARE(m_window->tGirisCikis->recordCount(), 4);
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::PDKSNO), QStringList({"123", "123"}));
}

void ViewsTest::hidingTarihKeepsTheOrder()
{
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    const QStringList before = shown(*view, AttendanceDataSet::PDKSNO);
    QTest::mouseClick(view->columnChooserButton(), Qt::LeftButton);
    QListWidget *list = view->columnChooser()->list();
    QVERIFY(view->columnChooser()->isVisible());
    // The chooser lists the columns in model order as long as none was moved, so the column number
    // finds the item.
    list->item(AttendanceDataSet::TARIH)->setCheckState(Qt::Unchecked);
    QVERIFY(view->isColumnHidden(AttendanceDataSet::TARIH));
    QVERIFY(!view->gridHeader()->filterEditor(AttendanceDataSet::TARIH)->isVisible());
    // A hidden column keeps its place among the sort keys. If hiding dropped it, the rows would be
    // ordered by SAAT first, and the record of the 13th at 10:00 would move to the top.
    QCOMPARE(shown(*view, AttendanceDataSet::PDKSNO), before);
    QCOMPARE(view->attendanceModel()->sortKeys().front().column, int(AttendanceDataSet::TARIH));
}

void ViewsTest::columnChooserListsEveryColumn_data()
{
    QTest::addColumn<bool>("cardView");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("ticked");
    // Ticked are positions 1, 2, 5 and 7: TARIH, SAAT, ACIKLAMA and PDKSNO, the same columns that
    // storedColumns expects to be shown.
    QTest::newRow("entry/exit view")
        << false << Columns
        << QList<bool>{false, true, true, false, false, true, false, true, false, false};
    QTest::newRow("card view") << true << QStringList{"RecId", "Isim", "KartNo"}
                               << QList<bool>{false, true, true};
}

void ViewsTest::columnChooserListsEveryColumn()
{
    QFETCH(bool, cardView);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, ticked);
    startStation(SomeRecords);
    // The two views are different classes derived from GridView. The conditional operator does not
    // find that base by itself, so one side is cast to it.
    GridView *view = cardView ? static_cast<GridView *>(m_window->DBG2) : m_window->DBG;
    if (cardView)
        showTab(m_window->cxTabSheet2);
    QToolButton *button = view->columnChooserButton();
    QVERIFY(button->isVisible());
    // In the top left corner, over the indicator column.
    QCOMPARE(button->geometry().topLeft(), QPoint(view->frameWidth(), view->frameWidth()));
    // As wide as the indicator column, so the button covers the corner without reaching over the
    // first column.
    QCOMPARE(button->width(), view->verticalHeader()->width());
    QTest::mouseClick(button, Qt::LeftButton);
    QListWidget *list = view->columnChooser()->list();
    QStringList listed;
    QList<bool> checked;
    for (int row = 0; row < list->count(); ++row) {
        listed.append(list->item(row)->text());
        checked.append(list->item(row)->checkState() == Qt::Checked);
    }
    QCOMPARE(listed, texts);
    QCOMPARE(checked, ticked);

    // Ticking shows a hidden column, and it gets a share of the width.
    list->item(0)->setCheckState(Qt::Checked);
    QVERIFY(!view->isColumnHidden(0));
    QVERIFY(view->horizontalHeader()->sectionSize(0) > 0);
}

void ViewsTest::columnChooserMovesAColumn_data()
{
    QTest::addColumn<bool>("asOneMove");
    // A drag inside the list arrives as one row move; other ways as a removal and an insert.
    QTest::newRow("moved") << true;
    QTest::newRow("taken out and put back") << false;
}

void ViewsTest::columnChooserMovesAColumn()
{
    QFETCH(bool, asOneMove);
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    view->showColumnChooser();
    QListWidget *list = view->columnChooser()->list();
    // PDKSNO to the top of the list makes it the first column.
    if (asOneMove) {
        // Moves row 7 in front of row 0 with a single call, so the model announces one move.
        QVERIFY(list->model()->moveRow(QModelIndex(), AttendanceDataSet::PDKSNO, QModelIndex(), 0));
    } else {
        // takeItem hands the item over to the caller and insertItem gives it back to the list. In
        // between the list is one item short, and the column order must come out right all the
        // same.
        QListWidgetItem *item = list->takeItem(AttendanceDataSet::PDKSNO);
        list->insertItem(0, item);
    }
    // A move changes the visual position only: PDKSNO is still column 7 of the model. SICILID,
    // though hidden, keeps a visual position too and is pushed from 0 to 1.
    QCOMPARE(view->horizontalHeader()->visualIndex(AttendanceDataSet::PDKSNO), 0);
    QCOMPARE(view->shownColumns().front(), int(AttendanceDataSet::PDKSNO));
    QCOMPARE(view->horizontalHeader()->visualIndex(AttendanceDataSet::SICILID), 1);
    // The filter cell went along, and the columns still fill the width.
    QLineEdit *filter = view->gridHeader()->filterEditor(AttendanceDataSet::PDKSNO);
    QCOMPARE(filter->x(),
             view->horizontalHeader()->sectionViewportPosition(AttendanceDataSet::PDKSNO));
    int width = 0;
    for (const int column : view->shownColumns())
        width += view->horizontalHeader()->sectionSize(column);
    QCOMPARE(width, view->viewport()->width());
    // The chooser lists the new order the next time.
    view->columnChooser()->hide();
    view->showColumnChooser();
    // The chooser uses the same list widget again, so the pointer from above is still valid; its
    // rows now follow the visual order.
    QCOMPARE(list->item(0)->text(), QStringLiteral("PDKSNO"));
}

void ViewsTest::aHeaderClickSorts()
{
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    QHeaderView *header = view->horizontalHeader();
    const int saat = AttendanceDataSet::SAAT;
    // The middle of the SAAT section, in the coordinates of the header's viewport. It is worked
    // out once and used for both clicks, since sorting does not move the columns.
    const QPoint middle(header->sectionViewportPosition(saat) + header->sectionSize(saat) / 2,
                        header->viewport()->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    // A plain click replaces all three stored keys with this one column, ascending; the next click
    // on it turns the direction round.
    QCOMPARE(view->attendanceModel()->sortKeys(),
             QList<AttendanceModel::SortKey>({{saat, Qt::AscendingOrder}}));
    QCOMPARE(shown(*view, AttendanceDataSet::SAAT), QStringList({"07:00", "08:00", "10:00"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    QCOMPARE(view->attendanceModel()->sortKeys(),
             QList<AttendanceModel::SortKey>({{saat, Qt::DescendingOrder}}));
    QCOMPARE(shown(*view, AttendanceDataSet::SAAT), QStringList({"10:00", "08:00", "07:00"}));
    // Ctrl+click takes the column out of the keys: the list's own order is left.
    clickHeader(view, saat, Qt::ControlModifier);
    QVERIFY(view->attendanceModel()->sortKeys().isEmpty());
    // Without keys the rows stand as they were read, the last one written first: the 14th at 07:00
    // (123), the 14th at 08:00 (457), the 13th (123).
    QCOMPARE(shown(*view, AttendanceDataSet::PDKSNO), QStringList({"123", "457", "123"}));
}

// Clicks a column's label to sort by it, with modifiers if wanted. The column has to be shown and
// wide enough for a label next to the button.
void ViewsTest::clickHeader(GridView *view, int column, Qt::KeyboardModifiers modifiers)
{
    QHeaderView *header = view->horizontalHeader();
    // On the label, clear of the filter drop-down button at the section's right end.
    const QPoint label(header->sectionViewportPosition(column) + header->sectionSize(column) / 3,
                       header->viewport()->height() / 2);
    // A click on the button would open the drop-down instead of sorting, so the point is checked
    // before it is used.
    QVERIFY(!view->gridHeader()->filterButtonRect(column).contains(label));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, label);
}

// Chooses an entry with the mouse: opens the column's drop-down, finds the entry by its exact text
// and clicks it. The drop-down must have closed by the end, since choosing is what closes it.
void ViewsTest::chooseFromDropDown(GridView *view, int column, const QString &entry)
{
    GridHeader *header = view->gridHeader();
    const QRect button = header->filterButtonRect(column);
    QVERIFY(!button.isEmpty());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, button.center());
    QVERIFY(header->filterDropDown()->isVisible());
    QListView *list = header->filterDropDown()->list();
    // Searches from the first row for one hit. MatchExactly compares whole texts, so "123" does
    // not find an entry that merely contains it.
    const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                       entry, 1, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(entry));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found[0]).center());
    QVERIFY(!header->filterDropDown()->isVisible());
}

void ViewsTest::aHeaderClickSortsTheCardView()
{
    startStation({});
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Can"), QStringLiteral("789"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // Each card is added in front of the one before it, so the list runs opposite to the order of
    // the calls above.
    const QStringList listOrder{"Can", "Ayşe", "Mehmet"};
    // Reads the names from the data set, past the view and its model. Compared after sorting, they
    // show that only the view was reordered.
    auto listNames = [this] {
        QStringList names;
        for (int row = 0; row < m_window->pKartlar->recordCount(); ++row)
            names.append(m_window->pKartlar->rowValue(row, 1).toString());
        return names;
    };
    QCOMPARE(shown(*view, 1), listOrder);
    QCOMPARE(m_window->pKartlar->currentRow(), 0);

    clickHeader(view, 1);
    // The first click on a column without a sort mark sorts it ascending.
    QCOMPARE(shown(*view, 1), QStringList({"Ayşe", "Can", "Mehmet"}));
    QCOMPARE(view->model()
                 ->headerData(1, Qt::Horizontal, ModelRoles::SortOrderRole)
                 .value<Qt::SortOrder>(),
             Qt::AscendingOrder);
    QCOMPARE(listNames(), listOrder);
    // The columns as they were: RecId hidden, the shown ones filling the width.
    QVERIFY(view->isColumnHidden(0));
    // Sorting may put another model under the view, and a new model could bring back hidden
    // columns or default widths.
    QCOMPARE(view->horizontalHeader()->sectionSize(1) + view->horizontalHeader()->sectionSize(2),
             view->viewport()->width());
    // Still the list's current row that is focused, in its sorted place.
    QCOMPARE(view->currentIndex().row(), 1);
    // And the row focused with the keyboard becomes the list's current row.
    view->setFocus();
    // From Can in view row 1 down to Mehmet in view row 2, which is also row 2 of the list. The
    // view has to translate its row into the list's row.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(m_window->pKartlar->currentRow(), listOrder.indexOf(QStringLiteral("Mehmet")));

    clickHeader(view, 1);
    QCOMPARE(shown(*view, 1), QStringList({"Mehmet", "Can", "Ayşe"}));
    clickHeader(view, 2);
    QCOMPARE(shown(*view, 2), QStringList({"123", "456", "789"}));
    // Sorting by KartNo takes the sort mark away from Isim: a plain click leaves a single sorted
    // column.
    QVERIFY(!view->model()->headerData(1, Qt::Horizontal, ModelRoles::SortOrderRole).isValid());

    // Ctrl+click: the list's own order again.
    clickHeader(view, 2, Qt::ControlModifier);
    QCOMPARE(shown(*view, 1), listOrder);
    // With no sorting left, the view works on the card model itself again, the one its tester was
    // given.
    QCOMPARE(view->model(), view->cardModel());
    QCOMPARE(view->currentIndex().row(), m_window->pKartlar->currentRow());
}

void ViewsTest::aHeaderDropDownFiltersAndThePanelShowsIt_data()
{
    QTest::addColumn<bool>("cardView");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("filtered");
    QTest::addColumn<QString>("panelText");
    // Two records have the number 123, but the drop-down offers each value once, after the entry
    // "(Tümü)". Choosing it shows both records.
    QTest::newRow("entry/exit view, PDKSNO")
        << false << int(AttendanceDataSet::PDKSNO) << QStringList{"(Tümü)", "123", "457"} << "123"
        << QStringList{"123", "123"} << "[PDKSNO] eşittir '123'";
    QTest::newRow("entry/exit view, TARIH")
        << false << int(AttendanceDataSet::TARIH)
        << QStringList{"(Tümü)", "13.12.2026", "14.12.2026"} << "14.12.2026"
        << QStringList{"14.12.2026", "14.12.2026"} << "[TARIH] eşittir '14.12.2026'";
    // Ayşe has two cards in this test, so the name is offered once and filters to two rows.
    QTest::newRow("card view, Isim")
        << true << 1 << QStringList{"(Tümü)", "Ayşe", "Mehmet"} << "Ayşe"
        << QStringList{"Ayşe", "Ayşe"} << "[Isim] eşittir 'Ayşe'";
}

void ViewsTest::aHeaderDropDownFiltersAndThePanelShowsIt()
{
    QFETCH(bool, cardView);
    QFETCH(int, column);
    QFETCH(QStringList, values);
    QFETCH(QString, entry);
    QFETCH(QStringList, filtered);
    QFETCH(QString, panelText);
    startStation(SomeRecords);
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    addCard(QStringLiteral("Ayşe"), QStringLiteral("789"));
    GridView *view = cardView ? static_cast<GridView *>(m_window->DBG2) : m_window->DBG;
    if (cardView)
        showTab(m_window->cxTabSheet2);
    // Kept from before filtering, to check that clearing the filter brings back just as many rows.
    const int rows = view->model()->rowCount();
    QVERIFY(!view->filterPanel()->isVisible());

    GridHeader *header = view->gridHeader();
    // Opens the drop-down only to read what it offers and closes it without a choice;
    // chooseFromDropDown then opens it anew.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      header->filterButtonRect(column).center());
    QListView *list = header->filterDropDown()->list();
    QStringList offered;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        offered.append(list->model()->index(row, 0).data().toString());
    QCOMPARE(offered, values);
    header->filterDropDown()->hide();

    chooseFromDropDown(view, column, entry);
    QCOMPARE(shown(*view, column), filtered);
    QCOMPARE(
        view->model()->headerData(column, Qt::Horizontal, ModelRoles::FilterTextRole).toString(),
        entry);
    QVERIFY(view->filterPanel()->isVisible());
    QCOMPARE(view->filterPanel()->filterText(), panelText);
    // The column's drop-down button is marked in the highlight colour.
    const QImage labels = header->viewport()->grab().toImage();
    const QRect button = header->filterButtonRect(column);
    const QColor highlight = header->palette().color(QPalette::Highlight);
    bool marked = false;
    // Looks at each pixel of the button for the exact highlight colour. A single hit is enough, so
    // the test does not depend on the shape of the drawing.
    for (int x = button.left(); x <= button.right(); ++x) {
        for (int y = button.top(); y <= button.bottom(); ++y)
            marked = marked || labels.pixelColor(x, y) == highlight;
    }
    QVERIFY(marked);
    // Under the rows, and the rows stop above it.
    QCOMPARE(view->filterPanel()->geometry().bottom(), view->height() - view->frameWidth() - 1);
    // The viewport ends above the panel rather than running on beneath it, so the panel cannot
    // cover a row.
    QVERIFY(view->viewport()->geometry().bottom() < view->filterPanel()->geometry().top());
    // Only the entry/exit view shows a filter row. A value chosen in the drop-down must appear in
    // its cell as if it had been typed there.
    if (!cardView)
        QCOMPARE(view->gridHeader()->filterEditor(column)->text(), entry);
    // The lists keep every row.
    QCOMPARE(m_window->tGirisCikis->recordCount(), SomeRecords.size());
    QCOMPARE(m_window->pKartlar->recordCount(), 3);

    // "(Tümü)" takes the column's condition away; the panel's button takes the whole filter.
    chooseFromDropDown(view, column, QStringLiteral("(Tümü)"));
    QCOMPARE(view->model()->rowCount(), rows);
    QVERIFY(!view->filterPanel()->isVisible());
    chooseFromDropDown(view, column, entry);
    // Only one column is filtered here, so clearing the whole filter must give the same result as
    // "(Tümü)" did.
    QTest::mouseClick(view->filterPanel()->clearButton(), Qt::LeftButton);
    QCOMPARE(view->model()->rowCount(), rows);
    QVERIFY(!view->filterPanel()->isVisible());
    // Without the panel the rows get their space back. Down to the bottom edge only the frame may
    // be missing, and the height of a horizontal scroll bar.
    QVERIFY(view->viewport()->geometry().bottom() >=
            view->height() - view->frameWidth() - 1 - view->horizontalScrollBar()->height());
}

// Rows of the card view that the filter shows are still the list's rows: changes go to them,
// and a row being added stays in sight until it is stored.
void ViewsTest::aCardViewFilterKeepsTheListAndItsEdits()
{
    startStation({}, {QStringLiteral("123;Ayşe Yılmaz")});
    // The list becomes Işık in row 0, İsmail in row 1 and Ayşe in row 2, as each card goes in
    // front of the last. The row numbers below rest on this.
    addCard(QStringLiteral("Ayşe Yılmaz"), QStringLiteral("123"));
    addCard(QStringLiteral("İsmail Ağaoğlu"), QStringLiteral("456"));
    addCard(QStringLiteral("Işık Irmak"), QStringLiteral("789"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // Turkish letters: "ISMAIL" has the dotless I, "ismail" the dotted i.
    view->setColumnFilter(1, QStringLiteral("ISMAIL*"));
    QCOMPARE(view->model()->rowCount(), 0);
    view->setColumnFilter(1, QStringLiteral("ismail*"));
    QCOMPARE(shown(*view, 1), QStringList({"İsmail Ağaoğlu"}));

    // Row 0 of the filtered view is İsmail, who is row 1 of the list. The new number is therefore
    // looked for in list row 1 further down.
    QLineEdit *editor = editCell(0, 2);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("999"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text over from the event loop, so the state is polled and not compared
    // at once.
    QTRY_COMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(m_window->pKartlar->rowValue(1, 2).toString(), QStringLiteral("999"));
    QCOMPARE(m_window->pKartlar->recordCount(), 3);

    // A new row does not match, yet it is shown while it is being added.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Insert);
    // The one matching row and the new one, which has no name yet.
    QCOMPARE(view->model()->rowCount(), 2);
    // The row is taken from the current index, because the place of the new row in the filtered
    // view is not fixed here.
    editor = editCell(view->currentIndex().row(), 1);
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("Veli"));
    // "Veli" does not match "ismail*" either, but the row may not vanish under the open editor.
    QCOMPARE(view->model()->rowCount(), 2);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(m_window->pKartlar->recordCount(), 4);
    // Stored, it is filtered like any row.
    QTRY_COMPARE(shown(*view, 1), QStringList({"İsmail Ağaoğlu"}));

    // The read looks the card up in the list and finds the number typed in the filtered view,
    // which shows that the edit went to the list and not only to the view.
    readCard(QStringLiteral("999"));
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::ACIKLAMA), QStringList({"İsmail Ağaoğlu"}));
}

// Scrolled to the end, the last row stands above the panel.
void ViewsTest::theFilterPanelHidesNoRow()
{
    QList<Record> records;
    // Only the first of the 60 records has the card "B". The filter on "A" leaves 59, so the last
    // row of the view is 58.
    for (int i = 0; i < 60; ++i)
        records.append({day(1 + i % 28), at("08:00:00"), {}, i == 0 ? "B" : "A"});
    startStation(records);
    AttendanceGridView *view = m_window->DBG;
    view->setColumnFilter(AttendanceDataSet::PDKSNO, QStringLiteral("A"));
    QCOMPARE(view->model()->rowCount(), 59);
    QVERIFY(view->isFilterPanelShown());
    view->scrollToBottom();
    // Lets pending layout and scrolling finish, so that the rectangle measured next is the final
    // one.
    QCoreApplication::processEvents();
    const QRect last = view->visualRect(view->model()->index(58, AttendanceDataSet::PDKSNO));
    QVERIFY2(
        !last.isEmpty() && last.bottom() < view->viewport()->height(),
        qPrintable(QStringLiteral("%1 of %2").arg(last.bottom()).arg(view->viewport()->height())));
    QVERIFY(view->viewport()->geometry().bottom() < view->filterPanel()->geometry().top());
}

// Keys that add, delete or edit a row in the card view. In the entry/exit view they must change
// nothing and ask nothing.
void ViewsTest::attendanceViewChangesNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Insert") << int(Qt::Key_Insert) << Qt::KeyboardModifiers();
    QTest::newRow("Delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers();
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("F2") << int(Qt::Key_F2) << Qt::KeyboardModifiers();
    QTest::newRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers();
}

void ViewsTest::attendanceViewChangesNothing()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    view->setFocus();
    QTest::keyClick(view, Qt::Key(key), modifiers);
    // The double click comes after the key and on a given row, so the focused row checked below
    // does not depend on what the key did.
    QTest::mouseDClick(
        view->viewport(), Qt::LeftButton, {},
        view->visualRect(view->model()->index(1, AttendanceDataSet::PDKSNO)).center());
    // An open editor would be a child of the viewport, so finding no line edit there means that
    // none was opened.
    QVERIFY(view->viewport()->findChildren<QLineEdit *>().isEmpty());
    QCOMPARE(m_window->tGirisCikis->state(), DataSet::State::Browse);
    QCOMPARE(m_window->tGirisCikis->recordCount(), 3);
    QCOMPARE(view->model()->rowCount(), 3);
    QVERIFY(m_questions.isEmpty());
    // The double click focused its row, and the list followed.
    QCOMPARE(view->currentIndex().row(), 1);
    // listRow translates a view row into a row of the list. The two numberings differ, since the
    // view is sorted and the list is not.
    QCOMPARE(m_window->tGirisCikis->currentRow(), view->attendanceModel()->listRow(1));
}

void ViewsTest::aClickOpensAnEditorAtOnce()
{
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    // Ayşe was added first and so stands in row 1, while the focus is still on row 0. A single
    // click must both move the focus and open the editor.
    QLineEdit *editor = editCell(1, 1);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("Ayşe"));
    QCOMPARE(m_window->pKartlar->currentRow(), 1);
    // A click on the focused cell too.
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!m_window->DBG2->openEditor());
    QVERIFY(editCell(1, 1));
}

// The keyboard moves between rows without opening an editor, so Delete then asks.
void ViewsTest::arrowKeysOpenNoEditor()
{
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // Opening and closing an editor first puts the focus on row 1 and leaves the view in the state
    // where moving on could open the next editor.
    QLineEdit *editor = editCell(1, 1);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!view->openEditor());
    QVERIFY(view->hasFocus());
    // Runs from row 1 to 0, to 1 and back to 0. Events are processed after each key, so an editor
    // that opens with a delay would be noticed too.
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Up}) {
        QTest::keyClick(view, key);
        QCoreApplication::processEvents();
        QVERIFY(!view->openEditor());
        // Editors closed before wait for their deletion; none is shown.
        for (const QLineEdit *editor : view->viewport()->findChildren<QLineEdit *>())
            QVERIFY(!editor->isVisible());
    }
    QCOMPARE(view->currentIndex().row(), 0);
    QCOMPARE(m_window->pKartlar->currentRow(), 0);

    // The answer is no: the question must come, and the row must stay.
    m_answer = false;
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(m_questions, QStringList({"Delete record?"}));
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(shown(*view, 1), QStringList({"Mehmet", "Ayşe"}));
}

void ViewsTest::aNewRowLeftUnchangedIsDropped_data()
{
    QTest::addColumn<LeaveBy>("leave");
    QTest::newRow("for another row") << LeaveBy::AnotherRow;
    QTest::newRow("for another control") << LeaveBy::AnotherControl;
    QTest::newRow("by Esc") << LeaveBy::Escape;
}

void ViewsTest::aNewRowLeftUnchangedIsDropped()
{
    QFETCH(LeaveBy, leave);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Insert);
    // Insert alone puts the data set into the Insert state and adds a row in front of the focused
    // one, so the new row is row 0 and the view has three.
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Insert);
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->currentIndex().row(), 0);
    // Insert with Shift, Ctrl or Alt begins nothing more.
    QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(view->model()->rowCount(), 3);

    switch (leave) {
    case LeaveBy::AnotherRow:
        QTest::keyClick(view, Qt::Key_Down);
        break;
    case LeaveBy::AnotherControl:
        // The view learns of this only by losing the focus, so the button must really have taken
        // it.
        m_window->btnBaglan->setFocus();
        QVERIFY(m_window->btnBaglan->hasFocus());
        break;
    case LeaveBy::Escape:
        QTest::keyClick(view, Qt::Key_Escape);
        break;
    }
    // All three ways end the same: the data set is browsing again and the unused row has left both
    // the list and the view.
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(m_window->pKartlar->recordCount(), 2);
    QCOMPARE(shown(*view, 1), QStringList({"Mehmet", "Ayşe"}));
}

void ViewsTest::deleteAsksFirst_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("names");
    // names holds what is left afterwards. Mehmet is in the top row, where the key is pressed, so
    // a yes leaves only Ayşe.
    QTest::newRow("Cancel keeps") << false << Qt::KeyboardModifiers()
                                  << QStringList{"Mehmet", "Ayşe"};
    QTest::newRow("OK removes") << true << Qt::KeyboardModifiers() << QStringList{"Ayşe"};
    QTest::newRow("Ctrl+Delete, OK removes")
        << true << Qt::KeyboardModifiers(Qt::ControlModifier) << QStringList{"Ayşe"};
}

void ViewsTest::deleteAsksFirst()
{
    QFETCH(bool, answer);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, names);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // To the top row with the keyboard, from an editor closed with Esc.
    QVERIFY(editCell(1, 1));
    QTest::keyClick(view->openEditor(), Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->currentIndex().row(), 0);
    // An editor still open would take the Delete key for itself, and no question would come.
    QVERIFY(!view->openEditor());
    m_answer = answer;
    QTest::keyClick(view, Qt::Key_Delete, modifiers);
    QCOMPARE(m_questions, QStringList({"Delete record?"}));
    QCOMPARE(shown(*view, 1), names);
    QCOMPARE(m_window->pKartlar->recordCount(), names.size());

    // With an editor open, Delete edits the text and asks nothing.
    QLineEdit *editor = editCell(0, 1);
    QVERIFY(editor);
    // Home puts the caret before the first letter, wherever the click left it, so Delete removes
    // exactly that letter: "Mehmet" becomes "ehmet".
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    // Still only the question from before.
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(editor->text(), names.front().mid(1));
}

// Makes a cell current without a click, since a click would open its editor. The card tab has to
// be shown first, or the focus check fails.
void ViewsTest::focusCardCell(int row, int column)
{
    CardGridView *view = m_window->DBG2;
    view->setFocus();
    view->setCurrentIndex(view->model()->index(row, column));
    QVERIFY(view->hasFocus());
    QVERIFY(!view->openEditor());
}

// The focus widget is asked for again with each key: the first one may go to the view and open an
// editor, and the rest must go to that editor. toLatin1 gives 0 for letters outside Latin-1, such
// as ş, so the text may not contain them.
void ViewsTest::type(const QString &text)
{
    for (const QChar character : text)
        QTest::keyClick(QApplication::focusWidget(), character.toLatin1());
}

void ViewsTest::keysOpenTheFocusedCell_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<QString>("opened"); // the editor's text once open
    QTest::addColumn<QString>("stored"); // the name after typing "ZX" and Return
    // The typed character replaces the old name, and the caret stands behind it with nothing
    // selected, so "ZX" is appended: "qZX".
    QTest::newRow("a typed character") << int(Qt::Key_Q) << "q"
                                       << "q"
                                       << "qZX";
    // The cell opens with its whole text selected, so "ZX" replaces "Mehmet" instead of being
    // added to it.
    QTest::newRow("F2") << int(Qt::Key_F2) << QString() << "Mehmet"
                        << "ZX";
    QTest::newRow("Return") << int(Qt::Key_Return) << QString() << "Mehmet"
                            << "ZX";
    QTest::newRow("Enter") << int(Qt::Key_Enter) << QString() << "Mehmet"
                           << "ZX";
}

// As in a data grid: a typed character opens the focused cell's editor holding that character,
// F2 and Return open it with the cell's text (selected, so typing replaces it); Return in the
// editor stores the row.
void ViewsTest::keysOpenTheFocusedCell()
{
    QFETCH(int, key);
    QFETCH(QString, keyText);
    QFETCH(QString, opened);
    QFETCH(QString, stored);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    focusCardCell(0, 1);
    // The event is built by hand so that the key and its text can both come from the data row.
    // sendEvent delivers it before it returns, so an event on the stack will do.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, keyText);
    QCoreApplication::sendEvent(view, &press);
    auto *editor = qobject_cast<QLineEdit *>(view->openEditor());
    QVERIFY(editor);
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->text(), opened);
    type(QStringLiteral("ZX"));
    // The editor takes Return first; the view closes it from the event loop.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!view->openEditor());
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    // The view and the list are compared separately, as the view could show a text that was never
    // stored.
    QCOMPARE(shown(*view, 1), QStringList({stored, "Ayşe"}));
    QCOMPARE(m_window->pKartlar->rowValue(0, 1).toString(), stored);
}

// Insert, then typing: the name, Tab to the card number, the number, Return stores the row.
void ViewsTest::insertThenTypingFillsTheNewRow()
{
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // The focus is on Ayşe in row 1. Insert puts the new row in front of it, and the result is
    // Mehmet, Zafer, Ayşe.
    focusCardCell(1, 1);
    QTest::keyClick(view, Qt::Key_Insert);
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Insert);
    // No editor is open yet: the first letter opens it and the other four go into it.
    type(QStringLiteral("Zafer"));
    QVERIFY(view->openEditor());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab closes the one editor and opens the next through the event loop, so both the column and
    // the new editor are waited for before the number is typed.
    QTRY_COMPARE(view->currentIndex().column(), 2);
    QTRY_VERIFY(view->openEditor());
    type(QStringLiteral("789"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(shown(*view, 1), QStringList({"Mehmet", "Zafer", "Ayşe"}));
    QCOMPARE(shown(*view, 2), QStringList({"456", "789", "123"}));
    QCOMPARE(m_window->pKartlar->recordCount(), 3);
    // Searches the data set itself, as a check that the row was stored and is not just displayed.
    QVERIFY(m_window->pKartlar->Locate(QStringLiteral("KartNo"), QStringLiteral("789")));
}

void ViewsTest::escapeDropsWhatWasTyped_data()
{
    QTest::addColumn<bool>("newRow");
    QTest::newRow("a stored row") << false;
    QTest::newRow("a new row") << true;
}

// Esc in the editor drops the change: a stored row shows its values again, a new row goes.
void ViewsTest::escapeDropsWhatWasTyped()
{
    QFETCH(bool, newRow);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    focusCardCell(0, 1);
    // The new row also goes to row 0, in front of Mehmet, so the checks below look at the same
    // place in both cases.
    if (newRow)
        QTest::keyClick(view, Qt::Key_Insert);
    type(QStringLiteral("Zafer"));
    // The typed text is in the row while the editor is still open. Closing the editor is therefore
    // not enough for Esc; it must undo the change in the data set as well.
    QCOMPARE(shown(*view, 1).front(), QStringLiteral("Zafer"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!view->openEditor());
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(shown(*view, 1), QStringList({"Mehmet", "Ayşe"}));
    QCOMPARE(m_window->pKartlar->recordCount(), 2);
}

void ViewsTest::aClickPutsTheCaretAtTheClick_data()
{
    QTest::addColumn<bool>("atTheEnd"); // the click right of the text, or on its first letter
    QTest::newRow("on the first letter") << false;
    QTest::newRow("right of the text") << true;
}

// A click opens the editor with the caret where the click was, nothing selected.
void ViewsTest::aClickPutsTheCaretAtTheClick()
{
    QFETCH(bool, atTheEnd);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    const QRect cell = view->visualRect(view->model()->index(1, 1));
    // Two pixels inside the right edge is past the short name. One pixel inside the left edge is
    // before the middle of the first letter, where the caret goes in front of it.
    const QPoint at(atTheEnd ? cell.right() - 2 : cell.left() + 1, cell.center().y());
    for (int click = 0; click < 2; ++click) { // on another row, then on the focused cell
        QCoreApplication::processEvents();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        auto *editor = qobject_cast<QLineEdit *>(view->openEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("Ayşe"));
        QVERIFY(!editor->hasSelectedText());
        // "Ayşe" has four characters, so 4 is the position behind the last one.
        QCOMPARE(editor->cursorPosition(), atTheEnd ? 4 : 0);
        // Closes the editor but leaves the cell focused, which is the starting point for the
        // second pass.
        QTest::keyClick(editor, Qt::Key_Escape);
    }
}

void ViewsTest::aKeyMovesNoRowWhileAChangeIsPending_data()
{
    QTest::addColumn<bool>("inserting"); // otherwise editing the focused row
    QTest::newRow("inserting") << true;
    QTest::newRow("editing") << false;
}

// On the RecId column, which no key edits, a typed digit would find the row of that number;
// while a row is being inserted or edited the focus stays, and so does the change.
void ViewsTest::aKeyMovesNoRowWhileAChangeIsPending()
{
    QFETCH(bool, inserting);
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // RecId is hidden at the start, and a hidden column can be neither clicked nor focused
    // sensibly.
    view->setColumnShown(0, true);
    // Each key a search of its own, however fast the keys come.
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(0);
    // The interval is a setting of the whole application. The guard puts it back even when a
    // failed check returns early.
    auto restoreInterval =
        qScopeGuard([interval] { QApplication::setKeyboardInputInterval(interval); });
    // In browsing, "1" finds Ayşe's row (RecId 1).
    focusCardCell(0, 0);
    type(QStringLiteral("1"));
    QCOMPARE(view->currentIndex().row(), 1);
    // Back to row 0, so that the next "1" would again have another row to go to.
    focusCardCell(0, 0);
    if (inserting) {
        QTest::keyClick(view, Qt::Key_Insert);
    } else {
        QLineEdit *editor = editCell(0, 1);
        QVERIFY(editor);
        // One typed letter is enough to put the data set into the Edit state; without it there
        // would be no pending change to protect.
        type(QStringLiteral("Z"));
        // To the row's RecId cell: the editor closes, the change stays pending.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 0)).center());
        QVERIFY(!view->openEditor());
    }
    // Both cases leave the RecId cell of row 0 focused with a change pending, and from here on
    // they share the same checks.
    const DataSet::State pending = inserting ? DataSet::State::Insert : DataSet::State::Edit;
    QCOMPARE(m_window->pKartlar->state(), pending);
    QCOMPARE(view->currentIndex(), view->model()->index(0, 0));
    type(QStringLiteral("1"));
    // The same key that moved to row 1 while browsing leaves the focus where it is.
    QCOMPARE(view->currentIndex(), view->model()->index(0, 0));
    QCOMPARE(m_window->pKartlar->state(), pending);
}

void ViewsTest::aNameStopsAt20Characters()
{
    startStation({});
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    showTab(m_window->cxTabSheet2);
    QLineEdit *editor = editCell(0, 1);
    QVERIFY(editor);
    editor->selectAll();
    // Thirty characters are typed. "Abdurrahman " takes 12 of the 20 places and "Serefogl" the
    // other 8; the rest is not accepted.
    QTest::keyClicks(editor, QStringLiteral("Abdurrahman Serefoglu Yildirim"));
    QCOMPARE(editor->text(), QStringLiteral("Abdurrahman Serefogl"));
    // Moving to another row stores it.
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(m_window->pKartlar->rowValue(0, 1).toString(), QStringLiteral("Abdurrahman Serefogl"));
    // The Down key is pressed inside the editor. It closes the editor, stores the row and moves on
    // to row 1.
    QCOMPARE(m_window->pKartlar->currentRow(), 1);
}

void ViewsTest::aTypedCardNumberIsFoundAtTheNextRead_data()
{
    QTest::addColumn<bool>("pressEnter");
    QTest::newRow("stored with Enter") << true;
    // The read finishes the change itself, as it finishes any pending change of the list.
    QTest::newRow("editor still open") << false;
}

// Changes a card number in the view and then reads a card with the new number. The name found must
// be that of the changed row, whether or not the change was stored before the read.
void ViewsTest::aTypedCardNumberIsFoundAtTheNextRead()
{
    QFETCH(bool, pressEnter);
    startStation({}, {QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral("456;Mehmet Öz")});
    readCard(QStringLiteral("123"));
    // The list was empty, so the first read loaded both of the device's users into it.
    QCOMPARE(m_window->pKartlar->recordCount(), 2);
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    // The row is looked up by name, so the test does not depend on the order in which the users
    // were loaded.
    const int mehmet = shown(*view, 1).indexOf(QStringLiteral("Mehmet Öz"));
    QVERIFY(mehmet >= 0);
    QLineEdit *editor = editCell(mehmet, 2);
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("789"));
    if (pressEnter) {
        // Enter stores the row (the editor hands it over from the event loop).
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    } else {
        // Typing alone has already put the row into the Edit state, although the editor still
        // holds the text.
        QCOMPARE(m_window->pKartlar->state(), DataSet::State::Edit);
    }

    // The device knows no user 789, so the name in the new record can come only from the edited
    // list.
    readCard(QStringLiteral("789"));
    AttendanceGridView *records = m_window->DBG;
    QCOMPARE(records->model()->rowCount(), 2);
    QCOMPARE(records->model()->index(0, AttendanceDataSet::ACIKLAMA).data().toString(),
             QStringLiteral("Mehmet Öz"));
    QCOMPARE(records->model()->index(0, AttendanceDataSet::PDKSNO).data().toString(),
             QStringLiteral("789"));
    QCOMPARE(m_window->pKartlar->state(), DataSet::State::Browse);
    QCOMPARE(view->model()->index(mehmet, 2).data().toString(), QStringLiteral("789"));
    // The read makes the row it found the current row of the list, and the card view follows.
    QCOMPARE(view->currentIndex().row(), mehmet);
}

// The device's users are loaded only when the card list is empty. One row typed by hand therefore
// keeps them out, even if its number is also known to the device.
void ViewsTest::aRowAddedByHandPreventsTheDeviceLoad()
{
    startStation({}, {QStringLiteral("123;Ayşe Yılmaz")});
    showTab(m_window->cxTabSheet2);
    CardGridView *view = m_window->DBG2;
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Insert);
    QLineEdit *editor = editCell(0, 1);
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("El ile"));
    QTest::keyClick(editor, Qt::Key_Tab);
    // Tab has moved on to the KartNo cell and opened its editor, so the editor has to be fetched
    // anew: the earlier pointer is for the name cell.
    editor = qobject_cast<QLineEdit *>(view->openEditor());
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("123"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(m_window->pKartlar->recordCount(), 1);

    readCard(QStringLiteral("123"));
    // The simulator keeps the commands it received as lines; none of them asks for the users. The
    // name checked next is the typed "El ile", not the device's name for 123.
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 0);
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::ACIKLAMA), QStringList({"El ile"}));

    // Deleting every row makes the next read load the device's users.
    m_answer = true;
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(m_window->pKartlar->recordCount(), 0);
    QCOMPARE(view->model()->rowCount(), 0);
    readCard(QStringLiteral("123"));
    // The only row is deleted and the list is empty, so this read does ask the device, once.
    QCOMPARE(m_device->lines().count(QStringLiteral("ReadAllUserID 0")), 1);
    QCOMPARE(shown(*view, 1), QStringList({"Ayşe Yılmaz"}));
    // Only the newest record is compared, since the one made earlier in the test is in the view as
    // well.
    QCOMPARE(shown(*m_window->DBG, AttendanceDataSet::ACIKLAMA).front(),
             QStringLiteral("Ayşe Yılmaz"));
}

void ViewsTest::theLogKeepsEveryLine()
{
    startStation({});
    showTab(m_window->cxTabSheet3);
    // A known card list, so that a read only logs (unknown cards are not loaded or written).
    addCard(QStringLiteral("Ayşe"), QStringLiteral("1"));
    constexpr int Lines = 5000;
    // The numbers go straight to the station without the simulator. Only card 1 is in the list, so
    // none of 1000 to 5999 is known.
    for (int card = 1000; card < 1000 + Lines; ++card)
        m_window->station().takeCard(card);
    QPlainTextEdit *log = m_window->Memo1;
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    // Exactly as many lines as cards: nothing was cut from the start of the log, and there is no
    // empty line at its end.
    QCOMPARE(lines.size(), Lines);
    QCOMPARE(lines.front(), QStringLiteral("Okunan Kart > 1000"));
    QCOMPARE(lines.back(), QStringLiteral("Okunan Kart > 5999"));
    // The newest line is in sight.
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    QVERIFY(log->viewport()->rect().contains(log->cursorRect(end)));
    // Scrolled to the very end, and not merely far enough to show the last line.
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
}

namespace {

// The rows whose section of the indicator column holds pixels of the mark's colour.
QList<int> markedRows(const GridView &view)
{
    const QHeaderView *rows = view.verticalHeader();
    // Takes a picture of the visible part of the indicator column, so a row that is scrolled out
    // of sight cannot count as marked.
    const QImage image = rows->viewport()->grab().toImage();
    const QColor mark = rows->palette().color(QPalette::WindowText);
    QList<int> marked;
    for (int row = 0; row < view.model()->rowCount(); ++row) {
        const int top = rows->sectionViewportPosition(row);
        int pixels = 0;
        // The range is cut to the picture: the first row may begin above it with a negative
        // position, and the last may end below it.
        for (int y = qMax(top, 0); y < qMin(top + rows->sectionSize(row), image.height()); ++y) {
            for (int x = 0; x < image.width(); ++x)
                pixels += image.pixelColor(x, y) == mark ? 1 : 0;
        }
        if (pixels > 0)
            marked.append(row);
    }
    return marked;
}

// Where the header's picture with the sort keys differs from the one without, inside a column's
// label: the column's sort mark, as a count of changed pixels per line from top to bottom.
QList<int> sortMarkLines(AttendanceGridView &view, int column,
                         const QList<AttendanceModel::SortKey> &keys)
{
    QHeaderView *header = view.horizontalHeader();
    // The picture without keys has to be taken first, as the base for the comparison. Afterwards
    // the view is left with the given keys, not with those it had before.
    view.attendanceModel()->setSortKeys({});
    const QImage unmarked = header->viewport()->grab().toImage();
    view.attendanceModel()->setSortKeys(keys);
    const QImage marked = header->viewport()->grab().toImage();
    QList<int> lines;
    const int left = header->sectionViewportPosition(column);
    const QRect button = view.gridHeader()->filterButtonRect(column);
    for (int y = 0; y < marked.height(); ++y) {
        int changed = 0;
        // Stops at the drop-down button, so that only changes within the label are counted.
        for (int x = left; x < button.left(); ++x)
            changed += marked.pixelColor(x, y) != unmarked.pixelColor(x, y) ? 1 : 0;
        // Lines without a change are left out. The first entry is therefore the top line of the
        // mark and the last one its bottom line.
        if (changed > 0)
            lines.append(changed);
    }
    return lines;
}

} // namespace

void ViewsTest::theFocusedRowCarriesTheMark_data()
{
    QTest::addColumn<bool>("cardView");
    QTest::newRow("entry/exit view") << false;
    QTest::newRow("card view") << true;
}

void ViewsTest::theFocusedRowCarriesTheMark()
{
    QFETCH(bool, cardView);
    // Three records here and three cards below, so the same row numbers, 0 to 2, hold for both
    // views.
    startStation(SomeRecords);
    addCard(QStringLiteral("Ayşe"), QStringLiteral("123"));
    addCard(QStringLiteral("Mehmet"), QStringLiteral("456"));
    addCard(QStringLiteral("Can"), QStringLiteral("789"));
    GridView *view = cardView ? static_cast<GridView *>(m_window->DBG2) : m_window->DBG;
    if (cardView)
        showTab(m_window->cxTabSheet2);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->currentIndex().row(), 0);
    // Exactly one row may carry the mark. Comparing the whole list also catches a mark left behind
    // on the row that had the focus before.
    QCOMPARE(markedRows(*view), QList<int>({0}));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 1);
    QCOMPARE(markedRows(*view), QList<int>({1}));
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End goes to the last row, number 2.
    QCOMPARE(markedRows(*view), QList<int>({2}));
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(markedRows(*view), QList<int>({1}));
}

// ▼ over a descending column, ▲ over an ascending one: a ▼ is widest in its top line.
void ViewsTest::sortMarksPointTheUsualWay()
{
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    const int tarih = AttendanceDataSet::TARIH;
    const QList<int> descending = sortMarkLines(*view, tarih, {{tarih, Qt::DescendingOrder}});
    QVERIFY2(descending.size() >= 3, qPrintable(QString::number(descending.size())));
    // The entries are line widths from top to bottom. A mark with lines of 5, 3 and 1 pixels
    // points down, since 5 is more than 1.
    QVERIFY2(descending.front() > descending.back(),
             qPrintable(QStringLiteral("lines of the mark: %1").arg(descending.size())));
    // The helper clears the keys before its first picture, so the descending mark from the call
    // above does not disturb this one.
    const QList<int> ascending = sortMarkLines(*view, tarih, {{tarih, Qt::AscendingOrder}});
    QVERIFY(ascending.size() >= 3);
    QVERIFY(ascending.front() < ascending.back());
}

void ViewsTest::anInvalidFilterHidesNoRowAndIsMarked_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("validEntry");
    QTest::addColumn<int>("validRows");
    // Neither the day nor the month exists. The valid date that follows matches the two records of
    // the 14th.
    QTest::newRow("no such date") << int(AttendanceDataSet::TARIH) << "32.13.2024"
                                  << Texts::InvalidDate << "14.12.2026" << 2;
    // "8:00" is written without a leading zero and must still find the one record at 08:00.
    QTest::newRow("no such time") << int(AttendanceDataSet::SAAT) << "25:61" << Texts::InvalidTime
                                  << "8:00" << 1;
}

void ViewsTest::anInvalidFilterHidesNoRowAndIsMarked()
{
    QFETCH(int, column);
    QFETCH(QString, entry);
    QFETCH(QString, said);
    QFETCH(QString, validEntry);
    QFETCH(int, validRows);
    startStation(SomeRecords);
    AttendanceGridView *view = m_window->DBG;
    QLineEdit *filter = view->gridHeader()->filterEditor(column);
    QLineEdit *other = view->gridHeader()->filterEditor(AttendanceDataSet::PDKSNO);
    // The normal colour is taken from the PDKSNO cell, which this test never fills, so it remains
    // a sound measure while the tested cell changes colour.
    const QColor normalBase = other->palette().color(QPalette::Base);
    QCOMPARE(filter->palette().color(QPalette::Base), normalBase);
    filter->setFocus();
    QTest::keyClicks(filter, entry);
    QTest::keyClick(filter, Qt::Key_Return);
    // An entry that cannot be read counts as no condition: all rows stay, in their usual order. An
    // empty view would look as if there were no such records.
    QCOMPARE(view->model()->rowCount(), SomeRecords.size());
    QCOMPARE(shown(*view, AttendanceDataSet::PDKSNO), QStringList({"457", "123", "123"}));
    // The cell is marked, and so is what the panel says.
    QVERIFY(filter->palette().color(QPalette::Base) != normalBase);
    QCOMPARE(filter->toolTip(), Texts::InvalidEntryTip);
    QVERIFY(view->filterPanel()->isVisible());
    QVERIFY2(view->filterPanel()->filterText().contains(said),
             qPrintable(view->filterPanel()->filterText()));
    // The panel repeats the entry along with the message, so it is clear which text was not
    // understood.
    QVERIFY(view->filterPanel()->filterText().contains(entry));

    // A value that can be read filters, and the mark goes.
    filter->setFocus();
    filter->selectAll();
    QTest::keyClicks(filter, validEntry);
    QTest::keyClick(filter, Qt::Key_Return);
    // Colour, tool tip and message have to go together once the entry is valid; the condition
    // itself now decides how many rows are left.
    QCOMPARE(view->model()->rowCount(), validRows);
    QCOMPARE(filter->palette().color(QPalette::Base), normalBase);
    QVERIFY(filter->toolTip().isEmpty());
    QVERIFY(!view->filterPanel()->filterText().contains(said));
}

// Creates the QApplication and runs the tests of the class. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
