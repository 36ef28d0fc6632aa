// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodePage.h"
#include "Field.h"
#include "MemData.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Both fields are declared before Open, since an open list refuses new ones. The result is empty
// and in the Browse state, with RecId at index 0, Isim at 1 and KartNo at 2; the caller owns it
// through the pointer.
std::unique_ptr<MemData> openCardList()
{
    auto list = std::make_unique<MemData>(nullptr, QStringLiteral("pKartlar"));
    list->addStringField(QStringLiteral("Isim"), 20);
    list->addStringField(QStringLiteral("KartNo"), 20);
    list->Open();
    return list;
}

// Writes into the pending values of the current or new row, so Insert or Edit has to come first;
// in Browse the assignment raises DataSetError. The stored row stays as it was until the change is
// posted.
void setText(MemData &list, const QString &field, const QString &text)
{
    list.fieldByName(field)->setAsString(text);
}

// Reads through the field, so during an Insert or Edit it gives the pending text, not yet posted.
// Compare with cell(), which reads the stored rows.
QString text(const MemData &list, const QString &field)
{
    return list.fieldByName(field)->asString();
}

// Insert puts the new row in front of the current one and Post makes it current. Repeated calls
// therefore build the list in reverse: adding A, B, C leaves C, B, A. A change still pending at
// the call is finished by Insert, posted if something was assigned and dropped otherwise.
void addUser(MemData &list, const QString &name, const QString &card)
{
    list.Insert();
    setText(list, QStringLiteral("Isim"), name);
    setText(list, QStringLiteral("KartNo"), card);
    list.Post();
}

// Reads a stored row by its position without moving the current row, and does not see pending
// values. The tests use it beside text() to tell what is stored from what is being typed.
QVariant cell(const MemData &list, int row, const QString &field)
{
    return list.rowValue(row, list.fieldByName(field)->index());
}

// The stored values of one field from the top row down; a pending new row is not among them
// because recordCount() leaves it out.
QStringList column(const MemData &list, const QString &field)
{
    QStringList values;
    for (int row = 0; row < list.recordCount(); ++row)
        values.append(cell(list, row, field).toString());
    return values;
}

// The RecId numbers from the top row down. They show which row stands where even when two rows
// hold the same text.
QList<int> recIds(const MemData &list)
{
    QList<int> ids;
    for (int row = 0; row < list.recordCount(); ++row)
        ids.append(cell(list, row, QStringLiteral("RecId")).toInt());
    return ids;
}

// The message of the DataSetError that action raises; empty when it raises none.
QString errorOf(const std::function<void()> &action)
{
    // An exception of an unrelated type is not caught here and reaches the test, so it cannot be
    // mistaken for an action that raised nothing.
    try {
        action();
    } catch (const DataSetError &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Takes the first argument of each recorded emission, in order, so one comparison checks the row
// numbers, their order and how often the signal came. The signal must carry at least one argument.
QList<int> intArguments(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values.append(arguments.at(0).toInt());
    return values;
}

} // namespace

// Each test builds its own list, so rows and RecId numbers start afresh. What the tests do share
// is the default locale and the code page, which belong to the whole process and are put back by
// cleanup(). A slot ending in _data supplies the rows for the slot of the same name.
class TestMemData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void fieldsAreRecIdThenDeclared();
    void openIsEmptyAndBrowsing();
    void rowsStandInReverseOrderOfAdding();
    void newRowGoesInFrontOfCurrentRow();
    void droppedInsertUsesNoNumber();
    void deletedNumbersAreNotGivenAgain();
    void pendingNewRowIsNotCounted();
    void storedText_data();
    void storedText();
    void assignOutsideEditThrows();
    void recIdCannotBeAssigned();
    void postInBrowseThrows();
    void cancelEditRestoresValues();
    void cancelInsertKeepsCurrentRow();
    void editOnEmptyListInserts();
    void editWhileChangePendingDoesNothing();
    void deleteMovesCurrentRow_data();
    void deleteMovesCurrentRow();
    void deleteDuringInsertDropsNewRow();
    void deleteDuringEditRemovesRow();
    void deleteOnEmptyListThrows();
    void moveToPostsChangedNewRow();
    void moveToDropsUnchangedNewRow();
    void moveToPostsChangedEdit();
    void moveToRejectsMissingRow();
    void insertFinishesPendingChange();
    void signalsFollowChangeThenStateThenCurrent();
    void operationsOnClosedListThrow();
    void locate_data();
    void locate();
    void locateOnEmptyListIsFalse();
    void locateMissingFieldThrows();
    void locatePostsPendingEdit();
    void locateDropsUnchangedNewRow();
    void locatePostsChangedNewRow();
    void locateDoesNotCutSoughtText();
    void locateByRecId();
    void locateFollowsCodePageChange();
    void locateMatchesBruteForceScan_data();
    void locateMatchesBruteForceScan();
};

// Runs once before the first test. Stored text passes through the code page, so the expected texts
// and byte counts hold only with a known one set.
void TestMemData::initTestCase()
{
    CodePage::setName(QString::fromLatin1(CodePage::DefaultName));
}

// Runs after each test, also a failed one. A failing QVERIFY or QCOMPARE returns from the test at
// once, so restoring the locale and code page at the end of a test body would be skipped and the
// next test would run with the wrong settings.
void TestMemData::cleanup()
{
    QLocale::setDefault(QLocale::system());
    CodePage::setName(QString::fromLatin1(CodePage::DefaultName));
}

// RecId is present without being declared and takes index 0, which moves the declared fields to 1
// and 2. Code that reads a row by field index has to allow for this.
void TestMemData::fieldsAreRecIdThenDeclared()
{
    MemData list(nullptr, QStringLiteral("pKartlar"));
    TField *isim = list.addStringField(QStringLiteral("Isim"), 20);
    TField *kartNo = list.addStringField(QStringLiteral("KartNo"), 20);

    QCOMPARE(list.objectName(), QStringLiteral("pKartlar"));
    QCOMPARE(list.fields().size(), 3);
    const TField *recId = list.fields().at(0);
    QCOMPARE(recId->fieldName(), QStringLiteral("RecId"));
    QCOMPARE(recId->kind(), TField::Kind::Integer);
    QVERIFY(recId->readOnly);
    QCOMPARE(list.fields().at(1), isim);
    QCOMPARE(list.fields().at(2), kartNo);
    QCOMPARE(isim->fieldName(), QStringLiteral("Isim"));
    QCOMPARE(isim->kind(), TField::Kind::AnsiString);
    QCOMPARE(isim->size(), 20);
    QCOMPARE(isim->index(), 1);
    QCOMPARE(kartNo->index(), 2);
    QVERIFY(!kartNo->readOnly);
}

void TestMemData::openIsEmptyAndBrowsing()
{
    MemData list(nullptr, QStringLiteral("pKartlar"));
    list.addStringField(QStringLiteral("Isim"), 20);
    QSignalSpy stateSpy(&list, &DataSet::stateChanged);
    QSignalSpy resetSpy(&list, &DataSet::rowsReset);
    QVERIFY(!list.active());

    list.Open();

    QCOMPARE(list.state(), DataSet::State::Browse);
    QCOMPARE(list.recordCount(), 0);
    // An empty list has no current row, which is written as -1. Reading a field then gives empty
    // text and raises nothing.
    QCOMPARE(list.currentRow(), -1);
    QVERIFY(list.fieldByName(QStringLiteral("Isim"))->asString().isEmpty());
    QCOMPARE(stateSpy.count(), 1);
    QCOMPARE(resetSpy.count(), 1);
    // The set of fields is fixed once the list is open; adding one afterwards raises an error that
    // starts with the list's name.
    QCOMPARE(errorOf([&] { list.addStringField(QStringLiteral("Ek"), 5); }),
             QStringLiteral("pKartlar: Cannot perform this operation on an open dataset"));
}

// Each row is inserted at the current position, which stays 0, and pushes the earlier ones down.
// The spies are created before the first row, so they see all three additions.
void TestMemData::rowsStandInReverseOrderOfAdding()
{
    auto list = openCardList();
    QSignalSpy insertedSpy(list.get(), &DataSet::rowInserted);
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);
    QSignalSpy stateSpy(list.get(), &DataSet::stateChanged);

    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));

    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"C", "B", "A"}));
    QCOMPARE(recIds(*list), QList<int>({3, 2, 1}));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("C"));
    QCOMPARE(intArguments(insertedSpy), QList<int>({0, 0, 0}));
    // The current index is 0 after each addition, yet the signal comes three times: the number is
    // the same but another row now stands there. A listener that compared only indexes would keep
    // showing the old row.
    QCOMPARE(intArguments(currentSpy), QList<int>({0, 0, 0}));
    QCOMPARE(stateSpy.count(), 6); // into insert and back, per row
}

void TestMemData::newRowGoesInFrontOfCurrentRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));
    // Row 2 is A, the bottom row. The spies are created after this move so that they record only
    // what the insertion causes.
    list->moveTo(2);
    QSignalSpy insertedSpy(list.get(), &DataSet::rowInserted);
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    list->Insert();
    QCOMPARE(list->currentRow(), 2); // the noted row
    setText(*list, QStringLiteral("Isim"), QStringLiteral("D"));
    list->Post();

    // D takes position 2 and A slides to 3. D has RecId 4, so the numbers read 3, 2, 4, 1: they
    // follow the order of adding, not the position.
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"C", "B", "D", "A"}));
    QCOMPARE(recIds(*list), QList<int>({3, 2, 4, 1}));
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("D"));
    QCOMPARE(intArguments(insertedSpy), QList<int>({2}));
    QCOMPARE(intArguments(currentSpy), QList<int>({2}));
}

// A new row shows its coming number while it is pending, but the number is used up only by Post.
// Here 2 is shown, then given up by Cancel and again by the dropped Insert, and B still receives
// 2.
void TestMemData::droppedInsertUsesNoNumber()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));

    list->Insert();
    QCOMPARE(list->fieldByName(QStringLiteral("RecId"))->value().toInt(), 2);
    setText(*list, QStringLiteral("Isim"), QStringLiteral("dropped"));
    list->Cancel();
    list->Insert(); // unchanged, dropped by the next Insert
    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("B"));
    list->Post();

    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"B", "A"}));
    QCOMPARE(recIds(*list), QList<int>({2, 1}));
}

// Numbers come from a count that keeps rising, not from the largest one in the list. With 1 and 2
// both deleted the list is empty, and the next row is still 3, so a RecId someone noted earlier
// cannot come to mean another row.
void TestMemData::deletedNumbersAreNotGivenAgain()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    // B was added last and is current at row 0. Once it is gone A slides into row 0 and becomes
    // current, so the second Delete takes A without a move in between.
    list->Delete(); // B, the largest number
    list->Delete(); // A
    QCOMPARE(list->recordCount(), 0);

    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));

    QCOMPARE(recIds(*list), QList<int>({3}));
}

// While B is pending the count stays 1, the field shows B and stored row 0 is still A. Post is
// what makes the count 2.
void TestMemData::pendingNewRowIsNotCounted()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));

    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("B"));

    QCOMPARE(list->recordCount(), 1);
    QCOMPARE(list->state(), DataSet::State::Insert);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("B"));
    QCOMPARE(cell(*list, 0, QStringLiteral("Isim")).toString(), QStringLiteral("A"));
    list->Post();
    QCOMPARE(list->recordCount(), 2);
}

void TestMemData::storedText_data()
{
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<QString>("readBack");

    const QString turkish = QStringLiteral("ğüşıöçİĞÜŞIÖÇabcdefghijkl");
    // Checks the premise of the first case: 13 Turkish letters and the 12 letters a to l make 25,
    // so left(20) really drops five.
    QCOMPARE(turkish.size(), 25);
    QTest::newRow("25 characters cut to 20") << turkish << turkish.left(20);
    QTest::newRow("20 characters kept") << turkish.left(20) << turkish.left(20);
    // A character that the code page lacks is stored as one question mark, so two such characters
    // become two. The original text cannot be recovered from the row.
    QTest::newRow("outside the code page")
        << QStringLiteral("Ali 中村") << QStringLiteral("Ali ??");
    QTest::newRow("euro sign is in it") << QStringLiteral("€ 5") << QStringLiteral("€ 5");
    QTest::newRow("empty") << QString() << QString();
}

void TestMemData::storedText()
{
    QFETCH(QString, assigned);
    QFETCH(QString, readBack);
    auto list = openCardList();

    addUser(*list, assigned, assigned);

    // Both fields have size 20 and got the same text, so the cut and the replacement are checked
    // in each, through the field and through the stored row.
    for (const QString &field : {QStringLiteral("Isim"), QStringLiteral("KartNo")}) {
        QCOMPARE(text(*list, field), readBack);
        QCOMPARE(cell(*list, 0, field).toString(), readBack);
    }
    const QByteArray bytes = CodePage::encode(readBack);
    // With one byte a character, the limit of 20 means the same in bytes and in characters. In a
    // code page with longer characters these two counts would differ.
    QCOMPARE(bytes.size(), readBack.size()); // one byte a character in windows-1254
    QVERIFY(bytes.size() <= 20);
}

void TestMemData::assignOutsideEditThrows()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));

    QCOMPARE(errorOf([&] { setText(*list, QStringLiteral("Isim"), QStringLiteral("B")); }),
             QStringLiteral("pKartlar: Dataset not in edit or insert mode"));
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
}

// The list is put into Insert first, so the refusal comes from the field being read-only and not
// from the state. The number already shown, 1, is left alone.
void TestMemData::recIdCannotBeAssigned()
{
    auto list = openCardList();
    list->Insert();

    QCOMPARE(errorOf([&] { list->fieldByName(QStringLiteral("RecId"))->setValue(7); }),
             QStringLiteral("pKartlar: Field 'RecId' cannot be modified"));
    QCOMPARE(list->fieldByName(QStringLiteral("RecId"))->value().toInt(), 1);
}

// There is nothing to post in Browse. The call raises an error rather than adding an empty row,
// and no insertion is announced.
void TestMemData::postInBrowseThrows()
{
    auto list = openCardList();
    QSignalSpy insertedSpy(list.get(), &DataSet::rowInserted);

    QCOMPARE(errorOf([&] { list->Post(); }),
             QStringLiteral("pKartlar: Dataset not in edit or insert mode"));
    QCOMPARE(list->recordCount(), 0);
    QCOMPARE(insertedSpy.count(), 0);
}

// An edit works beside the stored row: the field reads Z while the stored cell is still A. Cancel
// drops the pending values without a change notice, and the two state signals are the way into
// Edit and back.
void TestMemData::cancelEditRestoresValues()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("100"));
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);
    QSignalSpy stateSpy(list.get(), &DataSet::stateChanged);

    list->Edit();
    QCOMPARE(list->state(), DataSet::State::Edit);
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));
    setText(*list, QStringLiteral("KartNo"), QStringLiteral("999"));
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("Z"));
    QCOMPARE(cell(*list, 0, QStringLiteral("Isim")).toString(), QStringLiteral("A"));
    list->Cancel();

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
    QCOMPARE(text(*list, QStringLiteral("KartNo")), QStringLiteral("100"));
    QCOMPARE(changedSpy.count(), 0);
    QCOMPARE(stateSpy.count(), 2);
    // The cancelled number must not be found and the old one must be, so a lookup may not pick up
    // values before they are posted.
    QVERIFY(!list->Locate(QStringLiteral("KartNo"), QStringLiteral("999")));
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
}

// The new row would have gone in front of row 1. Dropping it leaves A current at 1, and no move is
// announced because the current row did not change at any point.
void TestMemData::cancelInsertKeepsCurrentRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    list->moveTo(1);
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("C"));
    list->Cancel();

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(list->recordCount(), 2);
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
    QCOMPARE(currentSpy.count(), 0);
}

// With no row to edit, Edit starts a new one, so a caller can fill in fields and post without
// asking first whether the list is empty. The row is numbered like one from Insert.
void TestMemData::editOnEmptyListInserts()
{
    auto list = openCardList();

    list->Edit();

    QCOMPARE(list->state(), DataSet::State::Insert);
    setText(*list, QStringLiteral("Isim"), QStringLiteral("A"));
    list->Post();
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"A"}));
    QCOMPARE(recIds(*list), QList<int>({1}));
}

// Edit keeps a pending new row as it is. Starting an edit of the current row A instead would lose
// the B already typed.
void TestMemData::editWhileChangePendingDoesNothing()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("B"));

    list->Edit();

    QCOMPARE(list->state(), DataSet::State::Insert);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("B"));
    list->Post();
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"B", "A"}));
}

void TestMemData::deleteMovesCurrentRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("current");

    // The list stands C, B, A.
    QTest::newRow("first") << 0 << QStringList({"B", "A"}) << 0;
    // Removing B at 1 slides A up from 2 to 1, so the current index stays 1 and now means the next
    // row.
    QTest::newRow("middle: the next row") << 1 << QStringList({"C", "A"}) << 1;
    // Nothing follows the removed row 2, so the current index falls back to the new last row, 1.
    QTest::newRow("last: the previous row") << 2 << QStringList({"C", "B"}) << 1;
}

void TestMemData::deleteMovesCurrentRow()
{
    QFETCH(int, row);
    QFETCH(QStringList, remaining);
    QFETCH(int, current);
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));
    list->moveTo(row);
    QSignalSpy removedSpy(list.get(), &DataSet::rowRemoved);
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    list->Delete();

    QCOMPARE(column(*list, QStringLiteral("Isim")), remaining);
    QCOMPARE(list->currentRow(), current);
    QCOMPARE(text(*list, QStringLiteral("Isim")), remaining.at(current));
    QCOMPARE(intArguments(removedSpy), QList<int>({row}));
    // The signal is expected even where the index is unchanged, as in the first two cases, because
    // a different row has moved into that place.
    QCOMPARE(intArguments(currentSpy), QList<int>({current}));
}

// On a pending new row Delete acts like Cancel: the row was not stored yet, so no removal is
// announced, and A, the current row beneath it, stays.
void TestMemData::deleteDuringInsertDropsNewRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    QSignalSpy removedSpy(list.get(), &DataSet::rowRemoved);
    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("B"));

    list->Delete();

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"A"}));
    QCOMPARE(removedSpy.count(), 0);
}

// Here the pending edit is dropped and the stored row goes with it. Z was not posted, so listeners
// hear of no change to the row. Delete during an Insert differs in that it leaves the stored rows
// alone.
void TestMemData::deleteDuringEditRemovesRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);
    list->Edit();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));

    list->Delete();

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"A"}));
    QCOMPARE(changedSpy.count(), 0);
}

// Deleting the sole row leaves -1 as the current row; a further Delete raises an error instead of
// doing nothing.
void TestMemData::deleteOnEmptyListThrows()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    list->Delete();
    QCOMPARE(list->currentRow(), -1);

    QCOMPARE(errorOf([&] { list->Delete(); }),
             QStringLiteral("pKartlar: Cannot perform this operation on an empty dataset"));
}

// The target index counts the rows as they stood before the call. Posting D at 1 shifts A from 2
// to 3, and the move has to follow A there; going to index 2 after the post would land on B.
void TestMemData::moveToPostsChangedNewRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));
    list->moveTo(1); // B
    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("D"));
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    list->moveTo(2); // A, which the posted row moves down to 3

    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"C", "D", "B", "A"}));
    QCOMPARE(list->currentRow(), 3);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
    // Two moves are announced: 1 when the posted row becomes current, then 3 for the row asked
    // for.
    QCOMPARE(intArguments(currentSpy), QList<int>({1, 3}));
}

// Nothing was assigned to the new row, so moving away leaves no empty row behind.
void TestMemData::moveToDropsUnchangedNewRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    QSignalSpy insertedSpy(list.get(), &DataSet::rowInserted);
    list->Insert();

    list->moveTo(1);

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"B", "A"}));
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(insertedSpy.count(), 0);
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));
    // C goes in front of A at row 1 and gets 3, which shows that the dropped row used no number.
    QCOMPARE(recIds(*list), QList<int>({2, 3, 1}));
}

// Posting an edit shifts no rows, so the target index needs no adjustment, unlike after a posted
// insertion.
void TestMemData::moveToPostsChangedEdit()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);
    list->Edit();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));

    list->moveTo(1);

    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"Z", "A"}));
    QCOMPARE(intArguments(changedSpy), QList<int>({0}));
    QCOMPARE(list->currentRow(), 1);
}

// The index is checked before the pending change is finished. With one row only 0 is valid, and a
// rejected move leaves the edit open, so the typed text is not posted by a call that failed.
void TestMemData::moveToRejectsMissingRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    list->Edit();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));

    QVERIFY_THROWS_EXCEPTION(std::out_of_range, list->moveTo(1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, list->moveTo(-1));
    QCOMPARE(list->state(), DataSet::State::Edit); // nothing finished
}

void TestMemData::insertFinishesPendingChange()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    list->Edit();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);

    // Posts the edit of A first, which gives the one change notice for row 0, and then starts the
    // new row.
    list->Insert();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("B"));
    list->Insert(); // posts B

    QCOMPARE(list->state(), DataSet::State::Insert);
    QCOMPARE(column(*list, QStringLiteral("Isim")), QStringList({"B", "Z"}));
    QCOMPARE(intArguments(changedSpy), QList<int>({0}));
    // A holds 1 and B was posted with 2, so the row now pending shows 3.
    QCOMPARE(list->fieldByName(QStringLiteral("RecId"))->value().toInt(), 3);
}

// Listeners write into one shared list, which shows the order across different signals; separate
// spies could not. The state numbers in it are 1 for Browse, 2 for Insert and 3 for Edit.
void TestMemData::signalsFollowChangeThenStateThenCurrent()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));
    QStringList events;
    QObject::connect(list.get(), &DataSet::rowInserted, [&](int row) {
        // The count is read inside the handler: a listener is told after the rows have changed, so
        // it can already use the new count. The removal handler checks the same.
        events << QStringLiteral("inserted %1 count %2").arg(row).arg(list->recordCount());
    });
    QObject::connect(list.get(), &DataSet::rowChanged,
                     [&](int row) { events << QStringLiteral("changed %1").arg(row); });
    QObject::connect(list.get(), &DataSet::rowRemoved, [&](int row) {
        events << QStringLiteral("removed %1 count %2").arg(row).arg(list->recordCount());
    });
    QObject::connect(list.get(), &DataSet::stateChanged,
                     [&] { events << QStringLiteral("state %1").arg(int(list->state())); });
    QObject::connect(list.get(), &DataSet::currentRowChanged,
                     [&](int row) { events << QStringLiteral("current %1").arg(row); });

    list->moveTo(1);
    addUser(*list, QStringLiteral("C"), QStringLiteral("3"));
    list->Edit();
    setText(*list, QStringLiteral("Isim"), QStringLiteral("Z"));
    list->Post();
    list->Delete();

    // An insertion announces the row, then the state, then the current row. Posting an edit
    // announces no current row because it stays where it is. Delete in Browse announces no state,
    // as that does not change.
    QCOMPARE(events,
             QStringList({"current 1", "state 2", "inserted 1 count 3", "state 1", "current 1",
                          "state 3", "changed 1", "state 1", "removed 1 count 2", "current 1"}));
}

// Each call is refused with the same message and the list stays Closed, so a failed call does not
// open it.
void TestMemData::operationsOnClosedListThrow()
{
    MemData list(nullptr, QStringLiteral("pKartlar"));
    list.addStringField(QStringLiteral("KartNo"), 20);
    const QString closed =
        QStringLiteral("pKartlar: Cannot perform this operation on a closed dataset");

    QCOMPARE(errorOf([&] { list.Insert(); }), closed);
    QCOMPARE(errorOf([&] { list.Edit(); }), closed);
    QCOMPARE(errorOf([&] { list.Delete(); }), closed);
    QCOMPARE(errorOf([&] { list.Locate(QStringLiteral("KartNo"), QStringLiteral("1")); }), closed);
    QCOMPARE(list.state(), DataSet::State::Closed);
}

// The expected row counts from the top, the reverse of the order of adding: with n cards, the one
// added at i stands at n - 1 - i. For 100, 200, 100, 300 the list reads 300, 100, 200, 100, so the
// first match for 100 is row 1.
void TestMemData::locate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("added"); // card numbers in order of adding
    QTest::addColumn<QString>("sought");
    QTest::addColumn<int>("found"); // row, -1 for none

    for (const QString &locale : {QStringLiteral("C"), QStringLiteral("tr_TR")}) {
        // Fills in the locale column, so the lines below supply the other three. It returns a
        // pointer, which is why each use starts with an asterisk. The same expectations are thus
        // held against both locales.
        const auto row = [&](const char *name) {
            return &(QTest::newRow(qPrintable(locale + QStringLiteral(": ") + name)) << locale);
        };
        *row("single") << QStringList({"100"}) << "100" << 0;
        *row("not there") << QStringList({"100", "200"}) << "300" << -1;
        *row("lowest row") << QStringList({"100", "200", "300"}) << "100" << 2;
        *row("duplicates: the one added last") << QStringList({"100", "200", "100"}) << "100" << 0;
        *row("duplicates apart") << QStringList({"100", "200", "100", "300"}) << "100" << 1;
        *row("stored with leading zero") << QStringList({"0123"}) << "123" << -1;
        *row("sought with leading zero") << QStringList({"123"}) << "0123" << -1;
        *row("whole text, no prefix") << QStringList({"1234"}) << "123" << -1;
        *row("stored lower case") << QStringList({"abc"}) << "ABC" << -1;
        *row("stored upper case") << QStringList({"ABC"}) << "abc" << -1;
        *row("dotless i") << QStringList({"ışık"}) << "IŞIK" << -1;
        *row("letters equal") << QStringList({"x", "ışık", "y"}) << "ışık" << 1;
        *row("empty text") << QStringList({"100", "", "200"}) << "" << 1;
    }
    // The collation, not the bytes, decides: a soft hyphen is ignored in a real locale.
    QTest::newRow("C: soft hyphen counts") << "C" << QStringList({"12", "12\u00AD"}) << "12" << 1;
    // The list stands with the hyphenated card at 0 and the plain one at 1. The collation counts
    // them as equal, so the upper one is found; in the C locale they differ and row 1 is found.
    QTest::newRow("tr_TR: soft hyphen ignored, first in list")
        << "tr_TR" << QStringList({"12", "12\u00AD"}) << "12" << 0;
    QTest::newRow("tr_TR: plain digits first in list")
        << "tr_TR" << QStringList({"12\u00AD", "12"}) << "12" << 0;
    // The soft hyphen is in the sought text this time. The row 7 is on top, so the match is row 1.
    QTest::newRow("tr_TR: soft hyphen sought")
        << "tr_TR" << QStringList({"12", "7"}) << "1\u00AD2" << 1;
}

void TestMemData::locate()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, added);
    QFETCH(QString, sought);
    QFETCH(int, found);
    // Set before the list is built, so that filling it and looking in it both run under the same
    // collation.
    QLocale::setDefault(QLocale(locale));
    auto list = openCardList();
    for (int i = 0; i < added.size(); ++i)
        addUser(*list, QStringLiteral("user %1").arg(i), added.at(i));
    const int lastRow = list->recordCount() - 1;
    // Starts from the bottom row so that a match higher up shows as a move, and a failed lookup
    // can be seen to leave the current row alone.
    list->moveTo(lastRow);
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    // Twice: the second lookup runs on what the first one built.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(list->Locate(QStringLiteral("KartNo"), sought), found >= 0);
        QCOMPARE(list->currentRow(), found >= 0 ? found : lastRow);
    }

    // At most one move is announced in both rounds: the second lookup finds the row already
    // current. A match on the bottom row, as in the lowest row case, announces none.
    QCOMPARE(intArguments(currentSpy),
             found >= 0 && found != lastRow ? QList<int>({found}) : QList<int>());
    if (found >= 0) {
        // Turns the row back into the order of adding, which tells duplicates apart by name. With
        // four cards and row 1 found, 4 - 1 - 1 gives user 2, the third one added.
        const int userNumber = int(added.size()) - 1 - found;
        QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("user %1").arg(userNumber));
    }
}

// Empty text is sought as well: with no rows it matches nothing, and the current row stays -1.
void TestMemData::locateOnEmptyListIsFalse()
{
    auto list = openCardList();
    QSignalSpy currentSpy(list.get(), &DataSet::currentRowChanged);

    QVERIFY(!list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
    QVERIFY(!list->Locate(QStringLiteral("KartNo"), QString()));
    QCOMPARE(list->currentRow(), -1);
    QCOMPARE(currentSpy.count(), 0);
}

// The field name is checked even when there are no rows, so a misspelt name is an error and not a
// lookup without result. A name that is just the start of a real one, Kart, does not match either.
void TestMemData::locateMissingFieldThrows()
{
    auto list = openCardList();
    QCOMPARE(errorOf([&] { list->Locate(QStringLiteral("KartNum"), QStringLiteral("1")); }),
             QStringLiteral("pKartlar: Field 'KartNum' not found"));
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    QCOMPARE(errorOf([&] { list->Locate(QStringLiteral("Kart"), QStringLiteral("1")); }),
             QStringLiteral("pKartlar: Field 'Kart' not found"));
    QCOMPARE(list->currentRow(), 0);
}

void TestMemData::locatePostsPendingEdit()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("100"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("200"));
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100"))); // builds the lookup
    list->Edit();
    setText(*list, QStringLiteral("KartNo"), QStringLiteral("300"));
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);

    // The sought number exists only in the pending edit, so it can be found only if the edit is
    // posted before the search.
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("300")));

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
    QCOMPARE(intArguments(changedSpy), QList<int>({1}));
    // The lookup was built while A still had 100. A key left over from then would give a false
    // match here.
    QVERIFY(!list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
}

void TestMemData::locateDropsUnchangedNewRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("100"));
    QSignalSpy insertedSpy(list.get(), &DataSet::rowInserted);
    // Nothing is assigned, so the lookup drops this row instead of posting it with an empty card
    // number.
    list->Insert();

    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));

    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(list->recordCount(), 1);
    QCOMPARE(insertedSpy.count(), 0);
    // An unchanged edit is dropped as well, without a change notice.
    QSignalSpy changedSpy(list.get(), &DataSet::rowChanged);
    list->Edit();
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
    QCOMPARE(list->state(), DataSet::State::Browse);
    QCOMPARE(changedSpy.count(), 0);
}

// The lookup is built while 100 stands at row 0. Posting 555 in front moves 100 to row 1, so
// positions remembered from the first search would be wrong for the last one.
void TestMemData::locatePostsChangedNewRow()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("100"));
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
    list->Insert();
    setText(*list, QStringLiteral("KartNo"), QStringLiteral("555"));

    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("555")));

    QCOMPARE(list->recordCount(), 2);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(list->fieldByName(QStringLiteral("RecId"))->value().toInt(), 2);
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("100")));
    QCOMPARE(list->currentRow(), 1);
}

// The stored number is cut to 20 characters but the sought one is compared whole. Cutting both
// would let a 25-digit card match a different card that shares its first 20 digits.
void TestMemData::locateDoesNotCutSoughtText()
{
    auto list = openCardList();
    const QString longCard = QStringLiteral("1234567890123456789012345");
    addUser(*list, QStringLiteral("A"), longCard);
    addUser(*list, QStringLiteral("B"), QStringLiteral("9"));

    QCOMPARE(cell(*list, 1, QStringLiteral("KartNo")).toString(), longCard.left(20));
    QVERIFY(!list->Locate(QStringLiteral("KartNo"), longCard));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(list->Locate(QStringLiteral("KartNo"), longCard.left(20)));
    QCOMPARE(list->currentRow(), 1);
}

// The number field can be searched with text too. Text that is no number, such as bir, finds
// nothing and raises no error, and both failed lookups leave the current row at 1.
void TestMemData::locateByRecId()
{
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("1"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("2"));

    QVERIFY(list->Locate(QStringLiteral("RecId"), QStringLiteral("1")));
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("A"));
    QVERIFY(!list->Locate(QStringLiteral("RecId"), QStringLiteral("3")));
    QVERIFY(!list->Locate(QStringLiteral("RecId"), QStringLiteral("bir")));
    QCOMPARE(list->currentRow(), 1);
}

// Rows keep their bytes when the code page changes, so their text changes while the rows
// themselves do not. A lookup built under the earlier code page no longer fits and must not be
// used.
void TestMemData::locateFollowsCodePageChange()
{
    QLocale::setDefault(QLocale::c());
    auto list = openCardList();
    addUser(*list, QStringLiteral("A"), QStringLiteral("01"));
    addUser(*list, QStringLiteral("B"), QStringLiteral("9"));
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("01")));
    QCOMPARE(list->currentRow(), 1);

    // In IBM037 the digits are 0xF0 to 0xF9, and the stored bytes "01" are control characters.
    CodePage::setName(QStringLiteral("IBM037"));

    QCOMPARE(cell(*list, 1, QStringLiteral("KartNo")).toString(), QStringLiteral("\u0090\u0091"));
    list->moveTo(0);
    QVERIFY(!list->Locate(QStringLiteral("KartNo"), QStringLiteral("01")));
    QCOMPARE(list->currentRow(), 0);
    // This 01 is encoded with the new code page, so it reads back as digits and is found at row 0,
    // while the older row with other bytes for the same text is not.
    addUser(*list, QStringLiteral("C"), QStringLiteral("01"));
    QVERIFY(list->Locate(QStringLiteral("KartNo"), QStringLiteral("01")));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(text(*list, QStringLiteral("Isim")), QStringLiteral("C"));
}

void TestMemData::locateMatchesBruteForceScan_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<quint32>("seed");

    // The seeds are fixed, so a failing run repeats exactly. Two seeds and two locales make four
    // runs.
    for (const quint32 seed : {20240601u, 7u}) {
        for (const char *locale : {"C", "tr_TR"})
            QTest::addRow("%s, seed %u", locale, seed) << QString::fromLatin1(locale) << seed;
    }
}

// Random inserts at every position, deletes, edits and lookups, checked against a plain list
// kept alongside and a scan of every row.
void TestMemData::locateMatchesBruteForceScan()
{
    QFETCH(QString, locale);
    QFETCH(quint32, seed);
    QLocale::setDefault(QLocale(locale));
    QRandomGenerator random(seed);
    // The values are picked to collide or nearly so: leading zeros, letter case, soft hyphens,
    // empty text, a character outside the code page and a number of 22 digits that is cut when
    // stored. With 16 values over many steps, duplicates are frequent.
    const QStringList cards = {
        "100", "200", "0100",       "300", "",   "12",   "12\u00AD", "1\u00AD2",
        "abc", "ABC", "4294967295", "7",   "中", "ışık", "IŞIK",     "1234567890123456789012"};

    struct Shadow
    {
        int recId;
        QString card; // as stored
    };
    QList<Shadow> shadow;
    // Follows the list's current row, with -1 for an empty list. Each branch below must update it
    // just as the list does, or the check at the end of the step fails.
    int current = -1;
    // Rises only for rows that are posted. The dropped insertions before lookups leave it alone,
    // so the final comparison also proves that they used no number.
    int lastRecId = 0;
    auto list = openCardList();
    const QString kartNo = QStringLiteral("KartNo");

    const auto pickCard = [&] { return cards.at(int(random.bounded(int(cards.size())))); };
    // Gives the text as a field of size 20 would read it back: the 22 digits come back as 20, and
    // a character outside the code page as a question mark.
    const auto stored = [](const QString &card) {
        return CodePage::decode(CodePage::encode(card, 20));
    };

    for (int step = 0; step < 3000; ++step) {
        // Of 100 values, 0 to 34 add a row, 35 to 44 move, 45 to 51 delete, 52 to 61 edit and the
        // rest look up. While the list is empty, 35 to 61 fall through to the lookup as well.
        const int choice = int(random.bounded(100));
        if (choice < 35) {
            const QString card = pickCard();
            addUser(*list, QString::number(step), card);
            // On an empty list current is -1 and the first row goes to 0; otherwise the new row
            // takes the current position and pushes that row down.
            const int at = qMax(current, 0);
            shadow.insert(at, Shadow{++lastRecId, stored(card)});
            current = at;
        } else if (choice < 45 && !shadow.isEmpty()) {
            // 35 to 41 go to the top and 42 to 44 to a random row, which lets later insertions and
            // deletions land in the middle of the list.
            current = choice < 42 ? 0 : int(random.bounded(int(shadow.size())));
            list->moveTo(current);
        } else if (choice < 52 && !shadow.isEmpty()) {
            list->Delete();
            shadow.removeAt(current);
            // Deleting the last of five rows turns 4 into 3, and deleting the sole row gives -1.
            // In other places the index stays and the next row moves into it.
            current = qMin(current, int(shadow.size()) - 1);
        } else if (choice < 62 && !shadow.isEmpty()) {
            const QString card = pickCard();
            list->Edit();
            setText(*list, kartNo, card);
            // 52 to 59 post the edit and 60 and 61 cancel it, after which the plain list must
            // still hold the old card.
            if (choice < 60) {
                list->Post();
                shadow[current].card = stored(card);
            } else {
                list->Cancel();
            }
        } else {
            if (choice < 66)
                list->Insert(); // unchanged, so the lookup drops it
            const QString sought = pickCard();
            // The sought text goes through the code page without a length limit: the character
            // outside it becomes a question mark and matches such rows, while the 22 digits stay
            // whole and do not match the 20 stored ones.
            const QString soughtText = CodePage::decode(CodePage::encode(sought));
            int expected = -1;
            // Stops at the first match from the top, which is the row Locate must choose among
            // duplicates.
            for (int row = 0; row < shadow.size() && expected < 0; ++row) {
                if (QString::localeAwareCompare(shadow.at(row).card, soughtText) == 0)
                    expected = row;
            }
            QCOMPARE(list->Locate(kartNo, sought), expected >= 0);
            if (expected >= 0)
                current = expected;
            // Mostly back to the top, as a list filled row by row grows there.
            if (choice < 85 && !shadow.isEmpty()) {
                // Up to 84 the current row returns to the top. From 85 on it stays where the
                // lookup left it, so the next insertion goes in at that point.
                current = 0;
                list->moveTo(current);
            }
        }
        // Compared after each step, so a difference shows at the operation that caused it and not
        // thousands of steps later.
        QCOMPARE(list->recordCount(), shadow.size());
        QCOMPARE(list->currentRow(), current);
    }

    // Makes sure the list really grew; on a nearly empty one the lookups would have had little to
    // prove.
    QVERIFY(shadow.size() > 20);
    for (int row = 0; row < shadow.size(); ++row) {
        // Comparing the numbers as well as the cards catches two rows with equal cards that have
        // changed places.
        QCOMPARE(cell(*list, row, QStringLiteral("RecId")).toInt(), shadow.at(row).recId);
        QCOMPARE(cell(*list, row, kartNo).toString(), shadow.at(row).card);
    }
}

// Starts the tests without a GUI application, so they need no display.
QTEST_GUILESS_MAIN(TestMemData)
#include "tst_memdata.moc"
