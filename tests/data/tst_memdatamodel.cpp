// SPDX-License-Identifier: GPL-3.0-or-later
// The card list as the card view's editable model: its rows, the new row being added, edits
// through the list's operations.
#include "Field.h"
#include "MemData.h"
#include "MemDataModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// These numbers follow from init(): RecId comes first without being added there, and the two
// string fields take columns 1 and 2 in the order they are added. Adding a field in front of them,
// or swapping the two calls, shifts each test that reads by column.
constexpr int RecId = 0;
constexpr int Isim = 1;
constexpr int KartNo = 2;

// Ways to leave a row under edit, each mapped by the tests to one model call: Submit to submit(),
// MoveAway to setCurrentViewRow(), Revert to revert() and LeaveView to dropUnchangedNewRow().
enum class Leave { Submit, MoveAway, Revert, LeaveView };

} // namespace

// The data tables pass Leave through QVariant, which needs the type declared to Qt's meta-type
// system. The macro specialises a template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Leave)

class MemDataModelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsFollowTheList();
    void headersAndFlags();
    void insertShowsANewRowInFrontOfTheCurrentOne_data();
    void insertShowsANewRowInFrontOfTheCurrentOne();
    void leavingANewRow_data();
    void leavingANewRow();
    void editingAStoredRow_data();
    void editingAStoredRow();
    void anUnchangedValueBeginsNoEdit();
    void aNameStopsAt20Characters();
    void deleteRemovesTheCurrentRow();
    void theListsCurrentRowIsFollowed();

private:
    void addUser(const QString &name, const QString &card);
    QStringList names() const;
    bool set(int row, int column, const QString &text);

    std::unique_ptr<MemData> m_list;
    // Not deleted by this class: init() passes the list as the model's second constructor argument
    // too, and cleanup() only clears this pointer once the list is gone.
    MemDataModel *m_model = nullptr;
};

void MemDataModelTest::init()
{
    m_list = std::make_unique<MemData>(nullptr, QStringLiteral("pKartlar"));
    m_list->addStringField(QStringLiteral("Isim"), 20);
    m_list->addStringField(QStringLiteral("KartNo"), 20);
    m_list->Open();
    m_model = new MemDataModel(m_list.get(), m_list.get());
    // The tester listens to the model's signals for as long as the model lives and reports an
    // inconsistency as a test failure. Any test below can therefore fail here, even when its own
    // comparisons hold.
    new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_model);
}

void MemDataModelTest::cleanup()
{
    m_list.reset();
    m_model = nullptr;
}

// Works on the list directly, so the model has to learn of the row by itself. Each row lands in
// front of the one added before it: adding A, then B, leaves B at row 0 and A at row 1.
void MemDataModelTest::addUser(const QString &name, const QString &card)
{
    m_list->Insert();
    m_list->fieldByName(QStringLiteral("Isim"))->setAsString(name);
    m_list->fieldByName(QStringLiteral("KartNo"))->setAsString(card);
    m_list->Post();
}

// Reads through the model and not the list, so a row still being added is included, as an empty
// text while it has no name.
QStringList MemDataModelTest::names() const
{
    QStringList texts;
    for (int row = 0; row < m_model->rowCount(); ++row)
        texts.append(m_model->index(row, Isim).data().toString());
    return texts;
}

bool MemDataModelTest::set(int row, int column, const QString &text)
{
    return m_model->setData(m_model->index(row, column), text);
}

void MemDataModelTest::rowsFollowTheList()
{
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    addUser(QStringLiteral("B"), QStringLiteral("2"));
    addUser(QStringLiteral("C"), QStringLiteral("3"));
    QCOMPARE(names(), QStringList({"C", "B", "A"}));
    // RecId counts in the order of posting while rows run the other way: C was posted third, so
    // row 0 carries 3.
    QCOMPARE(m_model->index(0, RecId).data().toInt(), 3);
    QCOMPARE(m_model->index(0, KartNo).data().toString(), QStringLiteral("3"));
    // Each posted row arrives once, where the list stored it.
    QCOMPARE(inserted.size(), 3);
    // Argument 1 of rowsInserted is the first row inserted. It is 0 each time because every user
    // went in at the top.
    for (const QList<QVariant> &signal : inserted)
        QCOMPARE(signal.at(1).toInt(), 0);
}

void MemDataModelTest::headersAndFlags()
{
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    QCOMPARE(m_model->columnCount(), 3);
    QCOMPARE(m_model->headerData(Isim, Qt::Horizontal).toString(), QStringLiteral("Isim"));
    QCOMPARE(m_model->headerData(KartNo, Qt::Horizontal).toString(), QStringLiteral("KartNo"));
    QCOMPARE(m_model->headerData(RecId, Qt::Horizontal).toString(), QStringLiteral("RecId"));
    QVERIFY(m_model->flags(m_model->index(0, Isim)) & Qt::ItemIsEditable);
    QVERIFY(!(m_model->flags(m_model->index(0, RecId)) & Qt::ItemIsEditable));
    // The id column is closed twice over: the flag keeps a view from opening an editor, and
    // setData() itself refuses the value.
    QVERIFY(!set(0, RecId, QStringLiteral("9")));
    QCOMPARE(m_model->maxLength(Isim), 20);
}

void MemDataModelTest::insertShowsANewRowInFrontOfTheCurrentOne_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("newRow");
    // A current row of -1 means none is chosen: the test then skips setCurrentViewRow(), and the
    // new row is expected at 0.
    QTest::newRow("empty list") << 0 << -1 << 0;
    QTest::newRow("at the first row") << 3 << 0 << 0;
    QTest::newRow("at the middle row") << 3 << 1 << 1;
    QTest::newRow("at the last row") << 3 << 2 << 2;
}

void MemDataModelTest::insertShowsANewRowInFrontOfTheCurrentOne()
{
    QFETCH(int, users);
    QFETCH(int, current);
    QFETCH(int, newRow);
    for (int user = 0; user < users; ++user)
        addUser(QString(QChar(u'A' + user)), QString::number(user));
    if (current >= 0)
        m_model->setCurrentViewRow(current);
    // Both spies start after the rows are filled in and the current row is set, so the counts of 1
    // belong to insertRow() alone.
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy focused(m_model, &MemDataModel::currentViewRowChanged);
    m_model->insertRow();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), newRow);
    QCOMPARE(m_model->newRow(), newRow);
    QCOMPARE(m_model->rowCount(), users + 1);
    // The new row exists only in the model until it is posted: with three users the model shows
    // four rows and the list still counts three.
    QCOMPARE(m_list->recordCount(), users);
    QCOMPARE(focused.size(), 1);
    QCOMPARE(focused.at(0).at(0).toInt(), newRow);
    QCOMPARE(m_model->index(newRow, Isim).data().toString(), QString());
    // The new row already shows the id that follows the posted ones, 4 after three users.
    QCOMPARE(m_model->index(newRow, RecId).data().toInt(), users + 1);
}

void MemDataModelTest::leavingANewRow_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<QStringList>("names");
    // True where the new row is expected to be still open for input after the leave.
    QTest::addColumn<bool>("pending");
    QTest::newRow("changed, Enter: stored")
        << true << Leave::Submit << QStringList{"N", "B", "A"} << false;
    QTest::newRow("unchanged, Enter: still being added")
        << false << Leave::Submit << QStringList{"", "B", "A"} << true;
    QTest::newRow("changed, another row: stored")
        << true << Leave::MoveAway << QStringList{"N", "B", "A"} << false;
    QTest::newRow("unchanged, another row: dropped")
        << false << Leave::MoveAway << QStringList{"B", "A"} << false;
    QTest::newRow("changed, Esc: dropped")
        << true << Leave::Revert << QStringList{"B", "A"} << false;
    QTest::newRow("unchanged, another control: dropped")
        << false << Leave::LeaveView << QStringList{"B", "A"} << false;
    QTest::newRow("changed, another control: still being added")
        << true << Leave::LeaveView << QStringList{"N", "B", "A"} << true;
}

void MemDataModelTest::leavingANewRow()
{
    QFETCH(bool, changed);
    QFETCH(Leave, leave);
    QFETCH(QStringList, names);
    QFETCH(bool, pending);
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    addUser(QStringLiteral("B"), QStringLiteral("2"));
    m_model->insertRow();
    QCOMPARE(m_model->newRow(), 0);
    if (changed) {
        QVERIFY(set(0, Isim, QStringLiteral("N")));
        QVERIFY(m_model->isPendingChanged());
        // Typing into the new row stores nothing yet; the list keeps its two records.
        QCOMPARE(m_list->recordCount(), 2);
    }
    switch (leave) {
    case Leave::Submit:
        QVERIFY(m_model->submit());
        break;
    case Leave::MoveAway:
        // With the new row at 0, view row 2 is A. If the new row is stored, A stays at 2; if it is
        // dropped, A moves up to 1. The check below therefore looks the row up through viewRow()
        // instead of expecting a fixed number.
        m_model->setCurrentViewRow(2);
        // The row moved to is current, wherever the new row went.
        QCOMPARE(m_model->index(m_model->viewRow(m_list->currentRow()), Isim).data().toString(),
                 QStringLiteral("A"));
        break;
    case Leave::Revert:
        m_model->revert();
        break;
    case Leave::LeaveView:
        m_model->dropUnchangedNewRow();
        break;
    }
    // The fetched local variable names hides the method, hence this->.
    QCOMPARE(this->names(), names);
    QCOMPARE(m_model->newRow() >= 0, pending);
    // The model's new row and the list's Insert state must begin and end together.
    QCOMPARE(m_list->state() == DataSet::State::Insert, pending);
}

void MemDataModelTest::editingAStoredRow_data()
{
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<QString>("stored");
    QTest::newRow("another row: stored") << Leave::MoveAway << "Yeni";
    QTest::newRow("Enter: stored") << Leave::Submit << "Yeni";
    QTest::newRow("Esc: abandoned") << Leave::Revert << "B";
}

void MemDataModelTest::editingAStoredRow()
{
    QFETCH(Leave, leave);
    QFETCH(QString, stored);
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    addUser(QStringLiteral("B"), QStringLiteral("2"));
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    QVERIFY(set(0, Isim, QStringLiteral("Yeni")));
    QCOMPARE(m_list->state(), DataSet::State::Edit);
    QCOMPARE(m_model->index(0, Isim).data().toString(), QStringLiteral("Yeni"));
    // While the edit is open the two sides differ: the model shows the typed text, and rowValue()
    // still gives the stored B.
    QCOMPARE(m_list->rowValue(0, Isim).toString(), QStringLiteral("B"));
    QVERIFY(changed.size() >= 1);
    switch (leave) {
    case Leave::MoveAway:
        m_model->setCurrentViewRow(1);
        break;
    case Leave::Submit:
        m_model->submit();
        break;
    case Leave::Revert:
        m_model->revert();
        break;
    // No data row uses this way of leaving; the case is here so that the switch names every
    // enumerator.
    case Leave::LeaveView:
        break;
    }
    QCOMPARE(m_list->state(), DataSet::State::Browse);
    QCOMPARE(m_list->rowValue(0, Isim).toString(), stored);
    QCOMPARE(m_model->index(0, Isim).data().toString(), stored);
    QCOMPARE(m_model->rowCount(), 2);
}

void MemDataModelTest::anUnchangedValueBeginsNoEdit()
{
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    // Setting the value already there counts as success, yet the list stays in Browse and no
    // dataChanged goes out.
    QVERIFY(set(0, Isim, QStringLiteral("A")));
    QCOMPARE(m_list->state(), DataSet::State::Browse);
    QCOMPARE(changed.size(), 0);
}

void MemDataModelTest::aNameStopsAt20Characters()
{
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    QVERIFY(set(0, Isim, QStringLiteral("Abdurrahman Şerefoğlu Yıldırım")));
    m_model->submit();
    // The limit counts characters, not UTF-8 bytes: 11 letters, a space and 8 more letters make
    // 20, though Ş and ğ take two bytes each. The longer text is accepted and cut, not refused.
    QCOMPARE(m_model->index(0, Isim).data().toString(), QStringLiteral("Abdurrahman Şerefoğl"));
}

void MemDataModelTest::deleteRemovesTheCurrentRow()
{
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    addUser(QStringLiteral("B"), QStringLiteral("2"));
    addUser(QStringLiteral("C"), QStringLiteral("3"));
    m_model->setCurrentViewRow(1);
    QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy focused(m_model, &MemDataModel::currentViewRowChanged);
    m_model->deleteCurrentRow();
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(names(), QStringList({"C", "A"}));
    QCOMPARE(focused.size(), 1);
    // Rows were C, B, A with B current. After the removal A moves up into row 1, and the view is
    // told of row 1 even though the number is the same as before.
    QCOMPARE(focused.at(0).at(0).toInt(), 1);
}

void MemDataModelTest::theListsCurrentRowIsFollowed()
{
    addUser(QStringLiteral("A"), QStringLiteral("1"));
    addUser(QStringLiteral("B"), QStringLiteral("2"));
    QSignalSpy focused(m_model, &MemDataModel::currentViewRowChanged);
    // The move starts in the list, not the view: card 1 belongs to A, which lies at row 1 below B,
    // and the model must pass that row on once.
    QVERIFY(m_list->Locate(QStringLiteral("KartNo"), QStringLiteral("1")));
    QCOMPARE(focused.size(), 1);
    QCOMPARE(focused.at(0).at(0).toInt(), 1);
}

QTEST_GUILESS_MAIN(MemDataModelTest)
#include "tst_memdatamodel.moc"
