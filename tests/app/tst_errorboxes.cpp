// SPDX-License-Identifier: GPL-3.0-or-later
// Failures that repeat while their box is open (a refused record after another, an outage) go
// to the log only: an unattended door does not collect boxes. The real window with real boxes
// on the offscreen platform, the simulator over TCP and an SQLite database that refuses a card.
#include "ErrorReporter.h"
#include "Main.h"
#include "Queries.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "Startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Raises failures through ErrorReporter and counts the real message boxes left on the screen. One
// test goes the long way, from simulated card reads through the window's delivery to a table whose
// constraint refuses the card; the other calls ErrorReporter::show directly. Both look at the
// result through openBoxes(), which searches the application's top-level widgets. Boxes therefore
// outlive the test that opened them, and each test ends by closing its own so that the next one
// counts from zero.
class ErrorBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    // Points the standard paths at Qt's test locations, away from the settings and data of the
    // user who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void tenRefusedRecordsOpenOneBoxAndLogTenLines();
    void aBoxClosedLetsTheNextFailureShowAgain();

private:
    static QList<QMessageBox *> openBoxes();
};

QList<QMessageBox *> ErrorBoxesTest::openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A closed box may stay among the widgets until it is deleted, so visibility decides
        // whether it counts as open.
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

void ErrorBoxesTest::tenRefusedRecordsOpenOneBoxAndLogTenLines()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("refusing.db"));
    // The constraint has a name because SQLite puts it into the error text, where the check on the
    // box finds it again. The table is made before the regular schema, whose statements must then
    // succeed with it already present.
    QCOMPARE(execOnSqliteFile(database,
                              QStringLiteral("CREATE TABLE PSGIRIS (PSGIRISID INTEGER PRIMARY KEY "
                                             "AUTOINCREMENT, SICILID INTEGER, TARIH DATETIME, "
                                             "SAAT DATETIME, MAKINENO INTEGER, SEKLI INTEGER, "
                                             "TIP VARCHAR(5), ACIKLAMA VARCHAR(50), PDKSNO "
                                             "VARCHAR(20) CONSTRAINT no_666 CHECK (PDKSNO <> "
                                             "'666'))")),
             QString());
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(database, statement), QString());
    Simulator device({QStringLiteral("666;Şüpheli Kayıt")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    const QString iniPath = dir.filePath(QStringLiteral("station.ini"));
    {
        // The inner block matters: QSettings writes its values out when it is destroyed, so the
        // file is complete before the window reads it.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Cihaz/Port", QString::number(device.port()));
        ini.setValue("Veritabani/Baglanti",
                     QStringLiteral("Provider=SQLite;Data Source=") + database);
        ini.setValue("Istasyon/Gunluk", dir.filePath(QStringLiteral("journal.db")));
    }
    std::unique_ptr<TFMain> window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
    QVERIFY(window);
    QVERIFY(QTest::qWaitFor([&] { return window->openingDone(); }, 30'000));
    window->btnBaglan->click();
    QVERIFY(!window->btnBaglan->isEnabled());

    // Ten different instants, one second apart, from 60 to 51 seconds ago, so the reads of the
    // same card differ from one another.
    const QDateTime first = QDateTime::currentDateTime().addSecs(-60);
    for (int i = 0; i < 10; ++i)
        device.send(
            QStringLiteral("card 666 at %1").arg(first.addSecs(i).toString(Qt::ISODateWithMs)));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event 10")).isEmpty());
    auto refusals = [&] {
        return window->Memo1->toPlainText().count(QStringLiteral("Kayıt veritabanına yazılamadı"));
    };
    // The window's own timer polls; the delivery refuses each record in turn.
    QTRY_COMPARE_WITH_TIMEOUT(refusals(), 10, 30'000);
    QCOMPARE(openBoxes().size(), 1);
    QVERIFY2(openBoxes().front()->text().contains(QStringLiteral("no_666")),
             qPrintable(openBoxes().front()->text()));
    openBoxes().front()->close();
}

// Closed, a box with the same text is shown again at the next failure.
void ErrorBoxesTest::aBoxClosedLetsTheNextFailureShowAgain()
{
    ErrorReporter::show(QStringLiteral("Veritabanı yanıt vermiyor"));
    ErrorReporter::show(QStringLiteral("Veritabanı yanıt vermiyor"));
    ErrorReporter::show(QStringLiteral("Başka bir hata"));
    QCOMPARE(openBoxes().size(), 2);
    // openBoxes() returns a list of its own, so closing boxes does not disturb the loop.
    for (QMessageBox *box : openBoxes())
        box->close();
    QTRY_COMPARE(openBoxes().size(), 0);
    ErrorReporter::show(QStringLiteral("Veritabanı yanıt vermiyor"));
    QCOMPARE(openBoxes().size(), 1);
    openBoxes().front()->close();
}

QTEST_MAIN(ErrorBoxesTest)
#include "tst_errorboxes.moc"
