// SPDX-License-Identifier: GPL-3.0-or-later
// The entry/exit list as the view's model: order, cell texts, filters and posted rows, over a
// real SQLite file.
#include "AttendanceDataSet.h"
#include "AttendanceLoader.h"
#include "AttendanceModel.h"
#include "EntryRecord.h"
#include "Field.h"
#include "ModelRoles.h"
#include "Queries.h"
#include "RecordsList.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"
#include "WallTime.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// One row of PSGIRIS as a test wants it stored. Dates and times stay text, so a test fixes the
// exact characters in the file, including forms without milliseconds or with a time of day inside
// TARIH.
struct Record
{
    QString tarih; // stored text, as the station's SQLite files hold it
    QString saat;
    // Without a value the column is written as NULL, and the row then has no staff name in
    // PERSONEL.
    std::optional<int> sicilId;
    // A null QString is stored as NULL, while an empty one is stored as empty text; textOrNull
    // keeps the two apart.
    QString aciklama;
    QString pdksNo;
};

// One row of PSICIL. PERSONEL shows ADI and SOYADI joined by a blank, as in "Zeynep Ak" for
// SICILID 1.
struct Staff
{
    int sicilId;
    QString adi;
    QString soyadi;
};

// Only SICILID 1 and 2 exist here. manyRecords also gives out 3, so its larger lists hold rows
// whose SICILID has no staff record.
const QList<Staff> SomeStaff{{1, QStringLiteral("Zeynep"), QStringLiteral("Ak")},
                             {2, QStringLiteral("Ahmet"), QStringLiteral("Can")}};

// Standard records: two cards over two days.
const QList<Record> SomeRecords{
    {QStringLiteral("2026-12-13 00:00:00.000"), QStringLiteral("1899-12-30 17:30:00.000"), 1,
     QStringLiteral("Zeynep Ak"), QStringLiteral("123")},
    {QStringLiteral("2026-12-14 00:00:00.000"), QStringLiteral("1899-12-30 09:05:30.000"), 2,
     QStringLiteral("Ahmet Can"), QStringLiteral("4294967295")},
    {QStringLiteral("2026-12-14 00:00:00.000"), QStringLiteral("1899-12-30 08:00:00.000"), 1,
     QStringLiteral("Zeynep Ak"), QStringLiteral("123")},
    {QStringLiteral("2026-12-12 13:45:10.000"),
     QStringLiteral("1899-12-30 13:45:10.000"),
     {},
     QString(),
     QStringLiteral("1234")},
};

// Records spread over forty days out of time order, so that every batch of a streamed read mixes
// with the rows before it, with repeated times, names and cards and some empty values.
QList<Record> manyRecords(int count)
{
    // The last name is empty but not null, so those rows store empty text in ACIKLAMA. The Turkish
    // letters make the collation of the locale matter in sorts by this column.
    const QStringList names{"Şükrü Güneş", "Işıl Çelik", "İsmail Ağaoğlu", "Zeynep Ak", ""};
    QList<Record> records;
    for (int i = 0; i < count; ++i) {
        // 7919 leaves 39 when divided by 40, so the days run backwards through the range: i = 0,
        // 1, 2 give day 1, 40, 39. Neighbouring records are therefore never on the same day, yet
        // each run is the same.
        const int day = (i * 7919) % 40 + 1;
        // Minutes fall in 0 to 599, which puts the times between 07:00 and 16:59; i = 1 gives 329,
        // stored as 12:29:20. The product must fit in an int, which holds for counts up to about
        // 20000.
        const int minute = (i * 104729) % 600;
        Record record;
        record.tarih =
            QDate(2026, 10, 1).addDays(day).toString(Qt::ISODate) + QStringLiteral(" 00:00:00.000");
        record.saat = QStringLiteral("1899-12-30 %1:%2:%3.000")
                          .arg(7 + minute / 60, 2, 10, QLatin1Char('0'))
                          .arg(minute % 60, 2, 10, QLatin1Char('0'))
                          .arg((i % 3) * 20, 2, 10, QLatin1Char('0'));
        // Every eleventh record, starting with the first, loses its date. clear() leaves a null
        // string, so the column becomes NULL and not empty text.
        if (i % 11 == 0)
            record.tarih.clear();
        // Every fourth record keeps an empty SICILID; the others take 1, 2 or 3, so a sort by
        // SICILID or PERSONEL has long runs of ties.
        if (i % 4 != 0)
            record.sicilId = 1 + i % 3;
        record.aciklama = names.at(i % names.size());
        // Cards run from 1000 to 1096 and repeat after 97 records. They are all digits, so a card
        // made of letters, such as the one the streamed test posts, cannot clash with them.
        record.pdksNo = QString::number(1000 + i % 97);
        records.append(record);
    }
    return records;
}

// Binds a typed null for a null string, so that the file holds NULL where a record leaves a field
// out. Text that is merely empty passes through as it is.
QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// Writes a new SQLite file through its own named connection, apart from the TADOConnection under
// test. The records go in by list order, so a later record is a newer row, which the tie order
// "newest first" in the tests relies on.
void createDatabase(const QString &path, const QList<Record> &records, const QList<Staff> &staff)
{
    const QString name = QStringLiteral("fixture");
    {
        // The inner block ends the lives of db and query before removeDatabase runs. Qt requires
        // that no QSqlDatabase or open query still uses a connection when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // One transaction holds the schema and all inserts. Without it SQLite would commit each
        // insert by itself, which is slow for the lists of thousands of records.
        db.transaction();
        for (const QString &statement : Queries::sqliteSchema())
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        for (const Staff &person : staff) {
            // Each person has an empty PDKSNO, so a record's card number cannot lead to a staff
            // name; the link is SICILID.
            query.prepare(QStringLiteral("INSERT INTO PSICIL (SICILID, PDKSNO, ADI, SOYADI, "
                                         "CALISIYOR) VALUES (?, '', ?, ?, 1)"));
            query.addBindValue(person.sicilId);
            query.addBindValue(person.adi);
            query.addBindValue(person.soyadi);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        for (const Record &record : records) {
            query.prepare(QStringLiteral("INSERT INTO PSGIRIS (TARIH, SAAT, SICILID, ACIKLAMA, "
                                         "PDKSNO) VALUES (?, ?, ?, ?, ?)"));
            query.addBindValue(textOrNull(record.tarih));
            query.addBindValue(textOrNull(record.saat));
            // Both branches have to be a QVariant, and the null one carries the int type, so a
            // missing SICILID is bound as NULL and not as 0.
            query.addBindValue(record.sicilId ? QVariant(*record.sicilId)
                                              : QVariant(QMetaType::fromType<int>()));
            query.addBindValue(textOrNull(record.aciklama));
            query.addBindValue(record.pdksNo);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        QVERIFY(db.commit());
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

// Lets the type be used in the data columns that QTest::addColumn and QFETCH handle. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Record)
Q_DECLARE_METATYPE(AttendanceModel::SortKey)

class AttendanceModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test function and, for a test with data, after each data row,
    // so every row starts with no list or model left over.
    void cleanup();

    void order_data();
    void order();
    void cellTexts_data();
    void cellTexts();
    void headers();
    void filter_data();
    void filter();
    void turkishLetters_data();
    void turkishLetters();
    void filterValues_data();
    void filterValues();
    void emptyingTheFilterBringsAllBack();
    void postedRowGoesToItsPlaceAndIsCurrent();
    void keptRecordsGoToTheirPlacesTogether_data();
    void keptRecordsGoToTheirPlacesTogether();
    void postedRowThatFailsTheFilterStaysHidden();
    void sortKeysChangeTheOrderOnly();
    void focusingARowMakesItCurrent();
    void sortsAgreeWithTheOrderOfSearches_data();
    void sortsAgreeWithTheOrderOfSearches();
    void streamedReadEndsInTheOrderOfAWholeRead();

private:
    QString createFile(const QList<Record> &records, const QList<Staff> &staff = SomeStaff);
    void createList(const QString &path);
    void open(const QList<Record> &records, const QList<Staff> &staff = SomeStaff);
    // Each row's list row, in view order.
    QList<int> viewOrder(const AttendanceModel &model) const;
    // The display texts of one column from the top row of the view down. Most tests read PDKSNO
    // this way and use the cards to tell which records are shown and in what order.
    QStringList column(int column) const;
    void post(const QDateTime &tarih, const QDateTime &saat, const QString &card);

    QTemporaryDir m_dir;
    // Counts the files made so far and gives each its own name, because all data rows of the run
    // share one temporary directory.
    int m_files = 0;
    // Parent of the connection, both lists and the model. The plain pointers below own nothing and
    // are valid only while this object lives.
    std::unique_ptr<QObject> m_owner;
    TADOConnection *m_connection = nullptr;
    QString m_connectionString;
    AttendanceDataSet *m_list = nullptr;
    AttendanceModel *m_model = nullptr;
};

// Runs once before the first test. The default locale holds for the whole process, and expected
// texts such as "14.12.2026" depend on it; the stored dates do not, since they are written in ISO
// form.
void AttendanceModelTest::initTestCase()
{
    // Cell texts follow the locale; the station's users are Turkish.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
}

void AttendanceModelTest::cleanup()
{
    // Destroying the owner deletes its children, which leaves the three pointers dangling; they
    // are set to null so that no later test can reach a deleted object.
    m_owner.reset();
    m_connection = nullptr;
    m_list = nullptr;
    m_model = nullptr;
}

QString AttendanceModelTest::createFile(const QList<Record> &records, const QList<Staff> &staff)
{
    // The counter goes up before use, so the first file is personel1.db. A new name each time
    // means the schema is always created in an empty file.
    const QString path = m_dir.filePath(QStringLiteral("personel%1.db").arg(++m_files));
    createDatabase(path, records, staff);
    return path;
}

// The list, its staff list and the model, sorted as the view is at start.
void AttendanceModelTest::createList(const QString &path)
{
    // A second call within one test replaces the owner and so deletes the earlier connection,
    // lists and model. Pointers and spies taken from the first set must not be used after that.
    m_owner = std::make_unique<QObject>();
    m_connection = new TADOConnection(m_owner.get(), QStringLiteral("DB"));
    m_connectionString = QStringLiteral("Provider=SQLite;Data Source=") + path;
    m_connection->setConnectionString(m_connectionString);
    auto *staffList = new StaffDataSet(m_owner.get(), QStringLiteral("tKartlar"), m_connection);
    m_list = new AttendanceDataSet(m_owner.get(), QStringLiteral("tGirisCikis"), m_connection,
                                   staffList);
    m_model = new AttendanceModel(m_list, m_owner.get());
    // Watches the model's signals and indexes through every later change and reports a broken item
    // model rule as a test failure. As a child of the model it goes away with it.
    new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_model);
    // The keys are set before anything is loaded, so the first load must already come out in this
    // order. The first key decides, and each next one only breaks ties of those before it.
    m_model->setSortKeys({{AttendanceDataSet::TARIH, Qt::DescendingOrder},
                          {AttendanceDataSet::SAAT, Qt::DescendingOrder},
                          {AttendanceDataSet::PERSONEL, Qt::AscendingOrder}});
}

void AttendanceModelTest::open(const QList<Record> &records, const QList<Staff> &staff)
{
    createList(createFile(records, staff));
    // Created after createList, so signals from setting the sort keys are not counted. The load
    // itself must reset the model exactly once.
    QSignalSpy resets(m_model, &QAbstractItemModel::modelReset);
    // RecordsList::open returns its error text, and an empty string means success. A failed
    // comparison therefore prints the reason.
    QCOMPARE(RecordsList::open(*m_list, m_connectionString), QString());
    QCOMPARE(resets.size(), 1);
}

// Takes the model as an argument, unlike column(), so that two models over the same list can be
// compared row by row.
QList<int> AttendanceModelTest::viewOrder(const AttendanceModel &model) const
{
    QList<int> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.listRow(row));
    return rows;
}

QStringList AttendanceModelTest::column(int column) const
{
    QStringList texts;
    for (int row = 0; row < m_model->rowCount(); ++row)
        texts.append(m_model->index(row, column).data().toString());
    return texts;
}

// Writes a record by way of the connection and the list, with the first text field left empty.
// Tests that need records to arrive without a database write call appendPending on the list
// instead.
void AttendanceModelTest::post(const QDateTime &tarih, const QDateTime &saat, const QString &card)
{
    RecordsList::write(
        *m_connection, *m_list,
        {QString(), WallTime::fromDateTime(tarih), WallTime::fromDateTime(saat), card});
}

void AttendanceModelTest::order_data()
{
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<QStringList>("cards");

    const QString day13 = QStringLiteral("2026-12-13 00:00:00.000");
    const QString day14 = QStringLiteral("2026-12-14 00:00:00.000");
    // Puts the fixed day 1899-12-30 before a time of day, as the SAAT column stores it. The rows
    // pass times both with and without milliseconds, so both text forms have to be readable.
    auto at = [](const char *time) { return QStringLiteral("1899-12-30 ") + QLatin1String(time); };
    QTest::newRow("later date first")
        << QList<Record>{{day13, at("10:00:00"), {}, {}, "A"}, {day14, at("08:00:00"), {}, {}, "B"}}
        << QStringList{"B", "A"};
    QTest::newRow("same minute, later seconds first")
        << QList<Record>{{day14, at("09:05:10"), {}, {}, "A"}, {day14, at("09:05:40"), {}, {}, "B"}}
        << QStringList{"B", "A"};
    QTest::newRow("same milliseconds' second, later milliseconds first")
        << QList<Record>{{day14, at("09:05:10.100"), {}, {}, "A"},
                         {day14, at("09:05:10.900"), {}, {}, "B"}}
        << QStringList{"B", "A"};
    QTest::newRow("equal date and time by PERSONEL")
        << QList<Record>{{day14, at("09:00:00"), 1, {}, "Zeynep"},
                         {day14, at("09:00:00"), 2, {}, "Ahmet"}}
        << QStringList{"Ahmet", "Zeynep"};
    // An empty name counts as the smallest value, so it comes first under the ascending PERSONEL
    // key. The row without a date below follows the same rule: under a descending key the smallest
    // value comes last.
    QTest::newRow("no name before a name")
        << QList<Record>{{day14, at("09:00:00"), 1, {}, "Zeynep"},
                         {day14, at("09:00:00"), {}, {}, "nobody"}}
        << QStringList{"nobody", "Zeynep"};
    // When all three keys are equal, the order of the list decides. The third record inserted is
    // the newest, so it is shown first.
    QTest::newRow("equal in all keys: the list's order, newest first")
        << QList<Record>{{day14, at("09:00:00"), 1, {}, "first"},
                         {day14, at("09:00:00"), 1, {}, "second"},
                         {day14, at("09:00:00"), 1, {}, "third"}}
        << QStringList{"third", "second", "first"};
    QTest::newRow("no date last") << QList<Record>{{QString(), at("09:00:00"), {}, {}, "undated"},
                                                   {day13, at("09:00:00"), {}, {}, "dated"}}
                                  << QStringList{"dated", "undated"};
}

void AttendanceModelTest::order()
{
    QFETCH(QList<Record>, records);
    QFETCH(QStringList, cards);
    open(records);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), cards);
    // Sorting must neither drop nor double a row.
    QCOMPARE(m_list->recordCount(), records.size());
}

void AttendanceModelTest::cellTexts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("texts");
    // SomeRecords in view order: 14.12 09:05:30, 14.12 08:00, 13.12, 12.12 13:45:10.
    QTest::newRow("TARIH: the date alone at midnight, with the time otherwise")
        << int(AttendanceDataSet::TARIH)
        << QStringList{"14.12.2026", "14.12.2026", "13.12.2026", "12.12.2026 13:45:10"};
    // Seconds are cut off, not rounded: 09:05:30 shows as 09:05. The order still uses them, as the
    // rows of order_data show.
    QTest::newRow("SAAT: hours and minutes")
        << int(AttendanceDataSet::SAAT) << QStringList{"09:05", "08:00", "17:30", "13:45"};
    QTest::newRow("ACIKLAMA: the text, empty when null")
        << int(AttendanceDataSet::ACIKLAMA)
        << QStringList{"Ahmet Can", "Zeynep Ak", "Zeynep Ak", ""};
    QTest::newRow("SICILID: the number, empty when null")
        << int(AttendanceDataSet::SICILID) << QStringList{"2", "1", "1", ""};
    QTest::newRow("PERSONEL: the staff name")
        << int(AttendanceDataSet::PERSONEL)
        << QStringList{"Ahmet Can", "Zeynep Ak", "Zeynep Ak", ""};
    QTest::newRow("MAKINENO: empty")
        << int(AttendanceDataSet::MAKINENO) << QStringList{"", "", "", ""};
}

void AttendanceModelTest::cellTexts()
{
    QFETCH(int, column);
    QFETCH(QStringList, texts);
    open(SomeRecords);
    QCOMPARE(this->column(column), texts);
}

void AttendanceModelTest::headers()
{
    open(SomeRecords);
    QStringList names;
    for (int column = 0; column < m_model->columnCount(); ++column)
        names.append(m_model->headerData(column, Qt::Horizontal).toString());
    // The headers are the field names, and their order is the column numbering that the
    // AttendanceDataSet constants stand for. Moving a field changes both.
    QCOMPARE(names, QStringList({"SICILID", "TARIH", "SAAT", "PERSONEL", "TIP", "ACIKLAMA",
                                 "PSGIRISID", "PDKSNO", "MAKINENO", "SEKLI"}));
    auto mark = [this](int column) {
        return m_model->headerData(column, Qt::Horizontal, ModelRoles::SortOrderRole);
    };
    QCOMPARE(mark(AttendanceDataSet::TARIH).value<Qt::SortOrder>(), Qt::DescendingOrder);
    QCOMPARE(mark(AttendanceDataSet::SAAT).value<Qt::SortOrder>(), Qt::DescendingOrder);
    QCOMPARE(mark(AttendanceDataSet::PERSONEL).value<Qt::SortOrder>(), Qt::AscendingOrder);
    // A column outside the sort keys has to give an invalid value. Testing the order alone would
    // not tell, because an empty QVariant converts to Qt::AscendingOrder, whose value is 0.
    QVERIFY(!mark(AttendanceDataSet::PDKSNO).isValid());
    auto kind = [this](int column) {
        return m_model->headerData(column, Qt::Horizontal, ModelRoles::FilterKindRole)
            .value<ModelRoles::FilterKind>();
    };
    QCOMPARE(kind(AttendanceDataSet::TARIH), ModelRoles::FilterKind::Date);
    QCOMPARE(kind(AttendanceDataSet::SAAT), ModelRoles::FilterKind::Time);
    QCOMPARE(kind(AttendanceDataSet::PDKSNO), ModelRoles::FilterKind::Text);
    // SICILID holds integers but is filtered through a text entry; the entry is still read as a
    // number, as the "x" row in filter_data shows.
    QCOMPARE(kind(AttendanceDataSet::SICILID), ModelRoles::FilterKind::Text);
}

void AttendanceModelTest::filter_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("cards");
    // False for an entry that cannot be read.
    QTest::addColumn<bool>("valid");
    const int pdksNo = AttendanceDataSet::PDKSNO;
    // An entry without a pattern sign must equal the whole text, so "123" does not bring up card
    // 1234.
    QTest::newRow("card number: that card only")
        << pdksNo << "123" << QStringList{"123", "123"} << true;
    QTest::newRow("card number with blanks around")
        << pdksNo << " 1234 " << QStringList{"1234"} << true;
    QTest::newRow("pattern *") << pdksNo << "12*" << QStringList{"123", "123", "1234"} << true;
    // A question mark stands for exactly one character: "12?" takes 123 but not 1234, while "12*"
    // above takes both.
    QTest::newRow("pattern ?") << pdksNo << "12?" << QStringList{"123", "123"} << true;
    QTest::newRow("no such card") << pdksNo << "999" << QStringList{} << true;
    QTest::newRow("text, case ignored")
        << int(AttendanceDataSet::ACIKLAMA) << "AHMET CAN" << QStringList{"4294967295"} << true;
    QTest::newRow("text, not a part")
        << int(AttendanceDataSet::ACIKLAMA) << "Ahmet" << QStringList{} << true;
    QTest::newRow("integer") << int(AttendanceDataSet::SICILID) << "1" << QStringList{"123", "123"}
                             << true;
    // An entry that cannot be read filters nothing out (every row, newest first).
    const QStringList everyRow{"4294967295", "123", "123", "1234"};
    QTest::newRow("integer, not a number")
        << int(AttendanceDataSet::SICILID) << "x" << everyRow << false;
    QTest::newRow("date, locale form") << int(AttendanceDataSet::TARIH) << "14.12.2026"
                                       << QStringList{"4294967295", "123"} << true;
    // The matching record is stored with the time 13:45:10, so a date entry compares the day alone
    // and ignores any time held in TARIH.
    QTest::newRow("date, ISO form")
        << int(AttendanceDataSet::TARIH) << "2026-12-12" << QStringList{"1234"} << true;
    QTest::newRow("date, not a date")
        << int(AttendanceDataSet::TARIH) << "14.13.2026" << everyRow << false;
    QTest::newRow("date, no such day")
        << int(AttendanceDataSet::TARIH) << "32.12.2026" << everyRow << false;
    // The leading zero may be left out, and the record at 09:05:30 still matches 9:05.
    QTest::newRow("time: hour and minute, seconds aside")
        << int(AttendanceDataSet::SAAT) << "9:05" << QStringList{"4294967295"} << true;
    QTest::newRow("time, not a time")
        << int(AttendanceDataSet::SAAT) << "25:00" << everyRow << false;
}

void AttendanceModelTest::filter()
{
    QFETCH(int, column);
    QFETCH(QString, entry);
    QFETCH(QStringList, cards);
    QFETCH(bool, valid);
    open(SomeRecords);
    QSignalSpy resets(m_model, &QAbstractItemModel::modelReset);
    // Returns true even for an entry that cannot be read. Such an entry is kept and marked as not
    // valid through FilterValidRole, and the model is reset once either way.
    QVERIFY(m_model->setHeaderData(column, Qt::Horizontal, entry, ModelRoles::FilterTextRole));
    QCOMPARE(resets.size(), 1);
    // The fetched variable column hides the member function of that name, so the call needs
    // this->.
    QCOMPARE(this->column(AttendanceDataSet::PDKSNO), cards);
    // Blanks around the entry are dropped before it is kept, so " 1234 " reads back as "1234".
    QCOMPARE(m_model->headerData(column, Qt::Horizontal, ModelRoles::FilterTextRole).toString(),
             entry.trimmed());
    QCOMPARE(m_model->headerData(column, Qt::Horizontal, ModelRoles::FilterValidRole).toBool(),
             valid);
    // An entry that cannot be read leaves the model unfiltered. One that is readable but matches
    // nothing, such as card 999, still counts as a filter.
    QCOMPARE(m_model->isFiltered(), valid);
    // The list itself keeps every row.
    QCOMPARE(m_list->recordCount(), SomeRecords.size());
}

void AttendanceModelTest::turkishLetters_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("cards");
    // By Turkish rules i and İ are one letter, ı and I another.
    QTest::newRow("ismail*") << "ismail*" << QStringList{"1"};
    QTest::newRow("İSMAİL AĞAOĞLU") << "İSMAİL AĞAOĞLU" << QStringList{"1"};
    QTest::newRow("*YILMAZ") << "*YILMAZ" << QStringList{"2"};
    QTest::newRow("*yılmaz") << "*yılmaz" << QStringList{"2"};
    QTest::newRow("IŞIK IRMAK") << "IŞIK IRMAK" << QStringList{"3"};
    QTest::newRow("ışık ırmak") << "ışık ırmak" << QStringList{"3"};
    // ISMAIL with plain capitals is read as ısmaıl, so it finds card 4 and not İsmail on card 1;
    // "ismail*" above does the reverse.
    QTest::newRow("ISMAIL*: the dotless I") << "ISMAIL*" << QStringList{"4"};
    QTest::newRow("ısmaıl kaya") << "ısmaıl kaya" << QStringList{"4"};
    QTest::newRow("isik*: a dotted i is no ı") << "isik*" << QStringList{};
    QTest::newRow("İ*") << "İ*" << QStringList{"1"};
    QTest::newRow("?şık*") << "?şık*" << QStringList{"3"};
    QTest::newRow("ayşe y?lmaz") << "ayşe y?lmaz" << QStringList{"2"};
}

void AttendanceModelTest::turkishLetters()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, cards);
    // The card doubles as the last digit of the minute, so card 3 is read at 08:03. It has to be a
    // single digit for the time to stay well formed.
    auto record = [](const QString &name, const QString &card) {
        return Record{QStringLiteral("2026-12-14 00:00:00.000"),
                      QStringLiteral("1899-12-30 08:0%1:00.000").arg(card),
                      {},
                      name,
                      card};
    };
    open({record(QStringLiteral("İsmail Ağaoğlu"), QStringLiteral("1")),
          record(QStringLiteral("Ayşe YILMAZ"), QStringLiteral("2")),
          record(QStringLiteral("Işık Irmak"), QStringLiteral("3")),
          record(QStringLiteral("ISMAIL KAYA"), QStringLiteral("4"))});
    m_model->setFilterText(AttendanceDataSet::ACIKLAMA, entry);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), cards);
}

void AttendanceModelTest::filterValues_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("values");
    // Two records share "Zeynep Ak" and one has a null text, yet two values are offered:
    // duplicates are merged and empty cells left out.
    QTest::newRow("text: each once, in collation order")
        << int(AttendanceDataSet::ACIKLAMA) << QStringList{"Ahmet Can", "Zeynep Ak"};
    QTest::newRow("card numbers") << int(AttendanceDataSet::PDKSNO)
                                  << QStringList{"123", "1234", "4294967295"};
    QTest::newRow("dates: days, four-digit years")
        << int(AttendanceDataSet::TARIH) << QStringList{"12.12.2026", "13.12.2026", "14.12.2026"};
    QTest::newRow("times of day: minutes")
        << int(AttendanceDataSet::SAAT) << QStringList{"08:00", "09:05", "13:45", "17:30"};
    QTest::newRow("integers: by value") << int(AttendanceDataSet::SICILID) << QStringList{"1", "2"};
}

// What a column's filter drop-down offers, each one an entry the filter takes.
void AttendanceModelTest::filterValues()
{
    QFETCH(int, column);
    QFETCH(QStringList, values);
    open(SomeRecords);
    QCOMPARE(
        m_model->headerData(column, Qt::Horizontal, ModelRoles::FilterValuesRole).toStringList(),
        values);
    // The last value must narrow the list without emptying it. For ACIKLAMA that is "Zeynep Ak",
    // which leaves two of the four rows.
    m_model->setFilterText(column, values.back());
    QVERIFY(m_model->rowCount() > 0);
    QVERIFY(m_model->rowCount() < SomeRecords.size());
}

void AttendanceModelTest::emptyingTheFilterBringsAllBack()
{
    open(SomeRecords);
    m_model->setFilterText(AttendanceDataSet::PDKSNO, QStringLiteral("999"));
    QCOMPARE(m_model->rowCount(), 0);
    // A null text clears the filter of this column, and the rows return in sort order, not in the
    // order of the list.
    m_model->setFilterText(AttendanceDataSet::PDKSNO, QString());
    QVERIFY(!m_model->isFiltered());
    QCOMPARE(column(AttendanceDataSet::PDKSNO), QStringList({"4294967295", "123", "123", "1234"}));
}

void AttendanceModelTest::postedRowGoesToItsPlaceAndIsCurrent()
{
    open(SomeRecords);
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy current(m_model, &AttendanceModel::currentViewRowChanged);
    // Between the two records of 14.12.
    post(QDateTime(QDate(2026, 12, 14), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(8, 30)),
         QStringLiteral("555"));
    QCOMPARE(inserted.size(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. A record at 08:30 belongs
    // after 09:05:30 and before 08:00, hence row 1 for both.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(current.size(), 1);
    QCOMPARE(current.at(0).at(0).toInt(), 1);
    QCOMPARE(column(AttendanceDataSet::PDKSNO),
             QStringList({"4294967295", "555", "123", "123", "1234"}));

    // A newer one goes to the top.
    post(QDateTime(QDate(2026, 12, 15), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(7, 0)),
         QStringLiteral("777"));
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 0);
    QCOMPARE(current.at(1).at(0).toInt(), 0);
    // The list's current row moves to the record just posted, and the model shows that same record
    // at the top.
    QCOMPARE(m_model->listRow(0), m_list->currentRow());
}

void AttendanceModelTest::keptRecordsGoToTheirPlacesTogether_data()
{
    QTest::addColumn<QList<int>>("days");
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<int>("inserts");
    QTest::addColumn<int>("layoutChanges");
    // SomeRecords in view order: 14.12 09:05:30, 14.12 08:00, 13.12, 12.12 13:45:10. Each kept
    // record below is read at 07:00 of its day and carries its day as its card.
    QTest::newRow("all newer: inserted at the top in one go")
        << QList<int>{15, 16} << QStringList{"16", "15", "4294967295", "123", "123", "1234"} << 1
        << 0;
    // At 07:00 on the 13th both come after that day's 17:30 record and before the 12th, so one
    // insert at row 3 holds them.
    QTest::newRow("all between two rows: inserted there")
        << QList<int>{13, 13} << QStringList{"4294967295", "123", "123", "13", "13", "1234"} << 1
        << 0;
    // One record belongs at the very top and the other at the very bottom, so no single insert can
    // place both and a layout change follows.
    QTest::newRow("spread: added, then moved into place")
        << QList<int>{11, 15} << QStringList{"15", "4294967295", "123", "123", "1234", "11"} << 1
        << 1;
    QTest::newRow("around one row: moved into place, the rows after them untouched")
        << QList<int>{13, 14} << QStringList{"4294967295", "123", "14", "123", "13", "1234"} << 1
        << 1;
}

// A poll's records come in one append; where they all belong in one place they are inserted
// there, otherwise moved into place with one change of layout; a row held by the view stays
// with its row either way.
void AttendanceModelTest::keptRecordsGoToTheirPlacesTogether()
{
    QFETCH(QList<int>, days);
    QFETCH(QStringList, cards);
    QFETCH(int, inserts);
    QFETCH(int, layoutChanges);
    open(SomeRecords);
    // Holds the 13.12 record. The model must carry this index along through inserts and moves:
    // with days 15 and 16 it goes from row 2 to row 4 and has to keep pointing at the same list
    // row.
    const QPersistentModelIndex held = m_model->index(2, AttendanceDataSet::PDKSNO);
    const int heldListRow = m_model->listRow(held.row());
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(m_model, &QAbstractItemModel::layoutChanged);
    QList<JournalEntry> entries;
    for (int day : days)
        entries.append(
            {.id = qint64(entries.size() + 1),
             .record = EntryRecord{
                 QStringLiteral("Ayşe Yılmaz"), WallTime::fromDate(QDate(2026, 12, day)),
                 WallTime::fromDate(QDate(1899, 12, 30)) + 7 * 3'600'000, QString::number(day)}});
    m_list->appendPending(entries);
    QCOMPARE(inserted.size(), inserts);
    QCOMPARE(layout.size(), layoutChanges);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), cards);
    QCOMPARE(m_model->listRow(held.row()), heldListRow);
    QCOMPARE(m_list->pendingRowCount(), int(days.size()));
}

void AttendanceModelTest::postedRowThatFailsTheFilterStaysHidden()
{
    open(SomeRecords);
    m_model->setFilterText(AttendanceDataSet::PDKSNO, QStringLiteral("123"));
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy current(m_model, &AttendanceModel::currentViewRowChanged);
    post(QDateTime(QDate(2026, 12, 15), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(7, 0)),
         QStringLiteral("777"));
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(current.size(), 1);
    // A current row that the filter hides is reported as view row -1. The signal still comes, so a
    // view can drop its old current row.
    QCOMPARE(current.at(0).at(0).toInt(), -1);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), QStringList({"123", "123"}));
    // The hidden record is in the list all the same; the filter acts on the model alone.
    QCOMPARE(m_list->recordCount(), SomeRecords.size() + 1);

    // One that passes shows at once.
    post(QDateTime(QDate(2026, 12, 15), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(7, 1)),
         QStringLiteral("123"));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), QStringList({"123", "123", "123"}));

    // Removing the filter shows the hidden one in its place.
    m_model->setFilterText(AttendanceDataSet::PDKSNO, QString());
    // The two posted records share the day 15.12. Card 123 was read at 07:01 and card 777 at
    // 07:00, so the later one comes first.
    QCOMPARE(column(AttendanceDataSet::PDKSNO).mid(0, 2), QStringList({"123", "777"}));
}

void AttendanceModelTest::sortKeysChangeTheOrderOnly()
{
    open(SomeRecords);
    m_model->sort(AttendanceDataSet::PDKSNO, Qt::AscendingOrder);
    QCOMPARE(column(AttendanceDataSet::PDKSNO), QStringList({"123", "123", "1234", "4294967295"}));
    // sort() replaces all the keys with a single one, so the three keys set at the start are gone
    // and TARIH loses its mark.
    QCOMPARE(m_model->sortKeys().size(), 1);
    QVERIFY(
        !m_model->headerData(AttendanceDataSet::TARIH, Qt::Horizontal, ModelRoles::SortOrderRole)
             .isValid());
    // Equal card numbers stay in the list's order (newest first).
    QCOMPARE(column(AttendanceDataSet::SAAT).mid(0, 2), QStringList({"08:00", "17:30"}));
    m_model->sort(AttendanceDataSet::ACIKLAMA, Qt::DescendingOrder);
    QCOMPARE(column(AttendanceDataSet::ACIKLAMA),
             QStringList({"Zeynep Ak", "Zeynep Ak", "Ahmet Can", ""}));
}

void AttendanceModelTest::focusingARowMakesItCurrent()
{
    open(SomeRecords);
    // The model leaves a loaded list's current row where the list put it, at the first row
    // read (the newest), which the view shows last.
    QCOMPARE(m_list->currentRow(), 0);
    // List row 0 is the last record inserted, the one of 12.12, and its date puts it at the bottom
    // of the four view rows.
    QCOMPARE(m_model->viewRow(0), 3);
    QSignalSpy current(m_list, &DataSet::currentRowChanged);
    m_model->setCurrentViewRow(1);
    QCOMPARE(current.size(), 1);
    // The model takes a view row while the list counts its own rows, so listRow and viewRow have
    // to translate in both directions.
    QCOMPARE(m_list->currentRow(), m_model->listRow(1));
    QCOMPARE(m_model->viewRow(m_list->currentRow()), 1);
}

void AttendanceModelTest::sortsAgreeWithTheOrderOfSearches_data()
{
    using A = AttendanceDataSet;
    // The keys include columns with few different values, such as SICILID, where nearly every row
    // has equals and the tie rule settles the order, and PSGIRISID as a plain numeric key.
    QTest::addColumn<QList<AttendanceModel::SortKey>>("keys");
    QTest::newRow("start: TARIH, SAAT down, PERSONEL up") << QList<AttendanceModel::SortKey>{
        {A::TARIH, Qt::DescendingOrder}, {A::SAAT, Qt::DescendingOrder}, {A::PERSONEL}};
    QTest::newRow("TARIH up") << QList<AttendanceModel::SortKey>{{A::TARIH}};
    QTest::newRow("SAAT down") << QList<AttendanceModel::SortKey>{{A::SAAT, Qt::DescendingOrder}};
    QTest::newRow("PDKSNO up") << QList<AttendanceModel::SortKey>{{A::PDKSNO}};
    QTest::newRow("ACIKLAMA down")
        << QList<AttendanceModel::SortKey>{{A::ACIKLAMA, Qt::DescendingOrder}};
    QTest::newRow("PERSONEL up") << QList<AttendanceModel::SortKey>{{A::PERSONEL}};
    QTest::newRow("SICILID down") << QList<AttendanceModel::SortKey>{
        {A::SICILID, Qt::DescendingOrder}};
    QTest::newRow("PSGIRISID up") << QList<AttendanceModel::SortKey>{{A::PSGIRISID}};
}

// A sort sorts all rows at once; a posted row and the view's look-ups find their place by binary
// search with the row comparison. Both must give the same order, ties included.
void AttendanceModelTest::sortsAgreeWithTheOrderOfSearches()
{
    QFETCH(QList<AttendanceModel::SortKey>, keys);
    open(manyRecords(1500));
    m_model->setSortKeys(keys);
    // Card 1010 also occurs among the generated records, so under the PDKSNO key the posted row
    // lands within a run of equals.
    post(QDateTime(QDate(2026, 10, 20), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(9, 0)),
         QStringLiteral("1010"));
    // listRow gives what the sort put at a row, and viewRow must find that same row again. A
    // search that stopped at another row of equal keys would return a different number and fail
    // here.
    for (int row = 0; row < m_model->rowCount(); ++row)
        QCOMPARE(m_model->viewRow(m_model->listRow(row)), row);
    QCOMPARE(m_model->rowCount(), 1501);
}

// The rows come in batches, out of time order, and a record is posted while they come: at the
// end the view holds what a read left alone gives, in the same order, and the posted row once.
void AttendanceModelTest::streamedReadEndsInTheOrderOfAWholeRead()
{
    // One file serves both reads, so PSGIRISID values and cards can be compared directly between
    // them.
    const QString path = createFile(manyRecords(3000));
    createList(path);
    QCOMPARE(RecordsList::open(*m_list, m_connectionString), QString());
    QStringList wholeRead;
    for (int row = 0; row < m_model->rowCount(); ++row)
        wholeRead.append(
            QStringList{m_model->index(row, AttendanceDataSet::PSGIRISID).data().toString(),
                        m_model->index(row, AttendanceDataSet::PDKSNO).data().toString()}
                .join(u' '));

    createList(path);
    // Connected before the posting slot below, so the first signal recorded is the read's own
    // first batch, whatever that slot sets off.
    QSignalSpy batches(m_list, &AttendanceDataSet::rowsAppended);
    QSignalSpy progress(m_list, &AttendanceDataSet::loadProgress);
    QSignalSpy finished(m_list, &AttendanceDataSet::loadFinished);
    const EntryRecord posted{QStringLiteral("Posted"), WallTime::fromDate(QDate(2026, 10, 20)),
                             WallTime::fromDate(QDate(1899, 12, 30)) + 9 * 3'600'000,
                             QStringLiteral("POSTED")};
    // Posts from inside the first batch's signal, which makes sure that the read is still under
    // way. The single shot matters: without it every batch could post again, and the row count at
    // the end would not be 3001.
    connect(
        m_list, &AttendanceDataSet::rowsAppended, m_owner.get(),
        [&] { m_list->appendPending({JournalEntry{.id = 1, .record = posted}}); },
        Qt::SingleShotConnection);
    m_list->OpenStreamed(QStringLiteral("Provider=SQLite;Data Source=") + path);
    // OpenStreamed has to return while the read is still going on. The wait below runs the event
    // loop, for at most 60 seconds, so that the batches can arrive.
    QVERIFY(m_list->loading());
    QVERIFY(finished.wait(60'000));
    QVERIFY(!m_list->loading());

    // With a single batch nothing would be merged into rows already shown, and the test would
    // prove nothing about streaming.
    QVERIFY2(batches.size() >= 2, "the read came in one batch");
    QCOMPARE(batches.first().at(1).toInt(), AttendanceLoader::FirstChunkIds);
    QCOMPARE(m_model->rowCount(), 3001);
    QStringList streamed;
    int postedRows = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QString card = m_model->index(row, AttendanceDataSet::PDKSNO).data().toString();
        if (card == posted.pdksNo) {
            ++postedRows;
            // The posted record stays the current row to the end, although later batches were
            // added to the list after it. It is left out of the comparison because the whole read
            // never had it.
            QCOMPARE(m_model->listRow(row), m_list->currentRow());
            continue;
        }
        streamed.append(
            QStringList{m_model->index(row, AttendanceDataSet::PSGIRISID).data().toString(), card}
                .join(u' '));
    }
    QCOMPARE(postedRows, 1);
    QCOMPARE(streamed, wholeRead);
    // The same rows sorted at once give the same order.
    AttendanceModel sortedAtOnce(m_list);
    // This second model over the same list takes the finished rows and sorts them in one go, so
    // its order shows whether placing rows batch by batch has drifted, with the posted row
    // included.
    sortedAtOnce.setSortKeys(m_model->sortKeys());
    QCOMPARE(viewOrder(*m_model), viewOrder(sortedAtOnce));

    QList<int> percents;
    for (const QList<QVariant> &report : progress)
        percents.append(report.at(0).toInt());
    // Progress may repeat a figure but must not fall back, and the last report must be 100.
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QCOMPARE(percents.last(), 100);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(AttendanceModelTest)
#include "tst_attendancemodel.moc"
