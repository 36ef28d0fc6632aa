// SPDX-License-Identifier: GPL-3.0-or-later
// The window, its failure paths and the device connection, against the real simulator.
#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "MemData.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "StaffDataSet.h"
#include "Startup.h"
#include "TCZKEM.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>

namespace {

// The window ends within this of a stop signal or a close, whatever it was doing.
constexpr qint64 StopBoundMs = 2000;

} // namespace

class WindowTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void init();

    void boxText_data();
    void boxText();
    void startsInItsStoredState();
    void connectWithNothingListening();
    void connectDropAndReconnect();
    void theKeysGoToTheRecordsAfterConnect();
    void repeatedPressesKeepOneControl();
    void aFailingHandlerIsReportedOnceAndTheReadComesAgain();
    void anOpenErrorBoxDoesNotHoldThePoll();
    void noSecondPollWhileAnErrorBoxRunsItsOwnLoop();
    void automaticConnectWaitsForTheDeviceAndComesBackAfterALoss();
    void aFailureWhileCreatingTheWindowEndsTheRun();
    void aNamedSettingsFileThatIsMissingEndsTheRun();
    void aReadablePasswordFileIsRefused();
    void transferOfAnEmptyLogSaysSo();
    void logLinesAndFailuresReachStandardError_data();
    void logLinesAndFailuresReachStandardError();
    void unreachableDatabaseIsReportedThriceAndTheWindowWorks();
    void aStopSignalEndsTheRunWithItsBoxesOpen_data();
    void aStopSignalEndsTheRunWithItsBoxesOpen();

private:
    std::unique_ptr<TFMain> startStation(const QString &address, const QString &port,
                                         const QString &connectionString = {});
    QStringList logLines(TFMain &window) const;

    // A journal of its own for each test, kept across restarts within it.
    QString m_journalPath;
    bool m_autoConnect = false;
};

void WindowTest::init()
{
    WindowFixture::init();
    static int serial = 0;
    m_journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(++serial));
    m_autoConnect = false;
}

std::unique_ptr<TFMain> WindowTest::startStation(const QString &address, const QString &port,
                                                 const QString &connectionString)
{
    auto window = WindowStation::create(
        m_dir.filePath(QStringLiteral("station.ini")),
        {.address = address,
         .port = port,
         .connectionString = connectionString.isEmpty()
                                 ? QStringLiteral("Provider=SQLite;Data Source=") +
                                       m_dir.filePath(QStringLiteral("personel.db"))
                                 : connectionString,
         .journalPath = m_journalPath,
         .autoConnect = m_autoConnect});
    if (window) {
        window->show();
        if (!WindowStation::waitForOpening(*window))
            qWarning("the window's opening of the lists did not end");
    }
    return window;
}

QStringList WindowTest::logLines(TFMain &window) const
{
    return WindowStation::logLines(window);
}

void WindowTest::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Bağlantı yok"
                            << "Bağlantı yok.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("digit") << "port 4370"
                           << "port 4370.";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("exclamation") << "Hata!"
                                 << "Hata!";
    QTest::newRow("empty") << ""
                           << "";
}

void WindowTest::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReporter::boxText(message), shown);
}

void WindowTest::startsInItsStoredState()
{
    auto window = startStation(QStringLiteral("127.0.0.1"), QStringLiteral("4370"));
    QVERIFY(window);
    QCOMPARE(FMain, window.get());
    QVERIFY(m_reports.isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("Kapı Kartı Okuma"));
    QCOMPARE(window->size(), QSize(590, 342));
    QCOMPARE(window->cxGroupBox1->height(), 57);
    QCOMPARE(window->cxGroupBox2->height(), 22);
    QCOMPARE(window->btnBaglan->geometry(), QRect(507, 3, 75, 25));
    QCOMPARE(window->btnAktar->geometry(), QRect(507, 30, 75, 25));
    QCOMPARE(window->btnBaglan->text(), QStringLiteral("Bağlan"));
    QCOMPARE(window->btnAktar->text(), QStringLiteral("Aktar"));
    QVERIFY(window->btnBaglan->isEnabled());
    QVERIFY(!window->btnAktar->isEnabled());
    QCOMPARE(window->cxLabel1->text(), QStringLiteral("Giriş Çıkış Takip Sistemi"));
    QVERIFY(window->cxLabel1->font().bold());
    QCOMPARE(window->cxLabel1->font().pointSize(), 12);
    QCOMPARE(window->cxLabel1->pos(), QPoint(120, 11));
    QCOMPARE(window->cxPageControl1->count(), 3);
    QCOMPARE(window->cxPageControl1->tabText(0), QStringLiteral("Giriş -Çıkış"));
    QCOMPARE(window->cxPageControl1->tabText(1), QStringLiteral("Kartlar"));
    QCOMPARE(window->cxPageControl1->tabText(2), QStringLiteral("Log"));
    QCOMPARE(window->cxPageControl1->currentWidget(), window->cxTabSheet1);
    // The task bar shows the application title, the title bar the caption.
    QCOMPARE(window->windowIconText(), ErrorReporter::applicationTitle());
    QVERIFY(window->windowIconText() != window->windowTitle());
    QVERIFY(window->Memo1->isReadOnly());
    QCOMPARE(window->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(window->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(window->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(window->Memo1->toPlainText().isEmpty());
    QVERIFY(!window->Timer1->isActive());
    QCOMPARE(window->Timer1->interval(), 1000);
    QVERIFY(!findComponent(window.get(), QStringLiteral("czTurnike")));
}

void WindowTest::connectWithNothingListening()
{
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(unusedPort()));
    window->btnBaglan->click();
    QCOMPARE(logLines(*window).value(0), QStringLiteral("***** Cihaza Bağlanamadı *****"));
    // Then its cause (tst_devicelink has each).
    QCOMPARE(logLines(*window).size(), 2);
    QVERIFY(window->btnBaglan->isEnabled());
    QVERIFY(!window->btnAktar->isEnabled());
    QVERIFY(!window->Timer1->isActive());
    QVERIFY(findComponent(window.get(), QStringLiteral("CZTURNIKE")));
    QVERIFY(m_reports.isEmpty());
}

void WindowTest::connectDropAndReconnect()
{
    Simulator device;
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    window->btnBaglan->click();
    QCOMPARE(logLines(*window), QStringList{QStringLiteral("Cihaza Bağlandı")});
    QVERIFY(!window->btnBaglan->isEnabled());
    QVERIFY(window->btnAktar->isEnabled());
    QVERIFY(window->Timer1->isActive());

    window->Timer1Timer(window->Timer1);
    QVERIFY(!device.waitForLine(QStringLiteral("ReadRTLog 0")).isEmpty());

    device.send(QStringLiteral("drop"));
    QTRY_VERIFY(window->btnBaglan->isEnabled());
    QVERIFY(window->btnAktar->isEnabled());
    // The poll follows the link: it stops with it, and starts again at the next connect.
    QVERIFY(!window->Timer1->isActive());
    QCOMPARE(logLines(*window).size(), 1);

    // Later ticks make no device call: a call on the lost link would say "not connected".
    const QString lossReason = window->station().device()->lastError();
    QVERIFY(!lossReason.isEmpty());
    window->Timer1Timer(window->Timer1);
    QCOMPARE(window->station().device()->lastError(), lossReason);

    window->btnBaglan->click();
    QCOMPARE(logLines(*window),
             (QStringList{QStringLiteral("Cihaza Bağlandı"), QStringLiteral("Cihaza Bağlandı")}));
    QVERIFY(!window->btnBaglan->isEnabled());
    QVERIFY(window->Timer1->isActive());
    window->Timer1Timer(window->Timer1);
    QVERIFY(!device.waitForLine(QStringLiteral("ReadRTLog 0")).isEmpty());
    QVERIFY(m_reports.isEmpty());
}

// Bağlan disables itself: the keys go to the records grid, not on along the tab chain into the
// filter row.
void WindowTest::theKeysGoToTheRecordsAfterConnect()
{
    Simulator device;
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(QApplication::focusWidget(), window->DBG);
    window->btnBaglan->setFocus();
    QTest::keyClick(window->btnBaglan, Qt::Key_Space);
    QVERIFY(!window->btnBaglan->isEnabled());
    QCOMPARE(QApplication::focusWidget(), window->DBG);
}

// Presses after a failed connect reuse the control made at the first one, and the handlers
// bound to it then still serve the window once a device answers.
void WindowTest::repeatedPressesKeepOneControl()
{
    const quint16 port = unusedPort();
    // A database of its own: the record below is no other test's.
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(port),
                               QStringLiteral("Provider=SQLite;Data Source=") +
                                   m_dir.filePath(QStringLiteral("presses.db")));
    window->btnBaglan->click();
    window->btnBaglan->click();
    TCZKEM *control = window->findChild<TCZKEM *>();
    QVERIFY(control);

    Simulator revived({QStringLiteral("555;Deneme")}, QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(revived.isListening(), qPrintable(revived.startError()));
    window->btnBaglan->click();
    QCOMPARE(window->findChildren<TCZKEM *>().size(), 1);
    QCOMPARE(window->findChild<TCZKEM *>(), control);
    QCOMPARE(logLines(*window).last(), QStringLiteral("Cihaza Bağlandı"));

    const int records = window->tGirisCikis->recordCount();
    revived.send(QStringLiteral("card 555"));
    QVERIFY(!revived.waitForLine(QStringLiteral("queued event")).isEmpty());
    window->Timer1Timer(window->Timer1);
    QCOMPARE(logLines(*window).count(QStringLiteral("Okunan Kart > 555")), 1);
    QCOMPARE(window->tGirisCikis->recordCount(), records + 1);
    QCOMPARE(window->tGirisCikis->rowValue(records, AttendanceDataSet::ACIKLAMA).toString(),
             QStringLiteral("Deneme"));
}

void WindowTest::aFailingHandlerIsReportedOnceAndTheReadComesAgain()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    QVERIFY(window);
    QVERIFY(m_reports.isEmpty());
    // The journal refuses to keep anything, as a full disk would.
    QCOMPARE(execOnSqliteFile(m_journalPath,
                              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records "
                                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
             QString());

    window->btnBaglan->click();
    device.send(QStringLiteral("card 123"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    window->Timer1Timer(window->Timer1);
    window->Timer1Timer(window->Timer1);

    // Reported once in a box; the read was not acknowledged, so the device handed it out again.
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reportTitles[0], ErrorReporter::applicationTitle());
    QVERIFY2(m_reports[0].contains(QStringLiteral("disk full")), qPrintable(m_reports[0]));
    // Logged once, as it first came; the device still holds it.
    QCOMPARE(logLines(*window).count(QStringLiteral("Okunan Kart > 123")), 1);
    QCOMPARE(logLines(*window).filter(QStringLiteral("disk full")).size(), 1);
    // Named as the journal's trouble, with what to do.
    QVERIFY(
        logLines(*window)
            .filter(QStringLiteral("disk full"))
            .constFirst()
            .startsWith(QStringLiteral("***** Günlüğe yazılamıyor, günlüğün diskinde yer açın")));
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue 1 waiting, acknowledged up to 0"));
    QVERIFY(!window->btnBaglan->isEnabled());

    QCOMPARE(execOnSqliteFile(m_journalPath, QStringLiteral("DROP TRIGGER refuse")), QString());
    window->Timer1Timer(window->Timer1);
    QCOMPARE(logLines(*window).count(QStringLiteral("Okunan Kart > 123")), 1);
    QCOMPARE(logLines(*window).count(QStringLiteral("Günlüğe yeniden yazılabiliyor")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window->tGirisCikis->pendingRowCount(), 0, 10000);
    QCOMPARE(window->tGirisCikis->recordCount(), 1);
    device.send(QStringLiteral("queue"));
    window->Timer1Timer(window->Timer1);
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue 0 waiting")).isEmpty(), false);
}

void WindowTest::anOpenErrorBoxDoesNotHoldThePoll()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    QVERIFY(window);
    window->btnBaglan->click();
    const int records = window->tGirisCikis->recordCount();
    // The real box this time: report() returns while it is open.
    ErrorReporter::setRecorder({});
    ErrorReporter::report(QStringLiteral("Bir hata"));
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Bir hata."));
    QCOMPARE(box->windowTitle(), ErrorReporter::applicationTitle());

    device.send(QStringLiteral("card 123"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    window->Timer1Timer(window->Timer1);
    QCOMPARE(logLines(*window).last(), QStringLiteral("Okunan Kart > 123"));
    QTRY_COMPARE(window->tGirisCikis->pendingRowCount(), 0);
    QCOMPARE(window->tGirisCikis->recordCount(), records + 1);
    box->close();
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

// A handler's failure that comes up in a box running its own event loop (as a box that waits
// for its OK does) while the poll is still under way: the timer ticks in that loop, and none of
// them polls the device again before the first poll is over.
void WindowTest::noSecondPollWhileAnErrorBoxRunsItsOwnLoop()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    QVERIFY(window);
    window->btnBaglan->click();
    QVERIFY(window->Timer1->isActive());
    // The journal refuses the read, so the card handler fails within the poll.
    QCOMPARE(execOnSqliteFile(m_journalPath,
                              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records "
                                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
             QString());
    QSignalSpy ticks(window->Timer1, &QTimer::timeout);
    qsizetype pollsBefore = -1;
    qsizetype pollsWhileOpen = -1;
    int ticksWhileOpen = 0;
    ErrorReporter::setRecorder([&](const QString &title, const QString &text) {
        m_reportTitles.append(title);
        m_reports.append(text);
        if (pollsBefore >= 0)
            return;
        pollsBefore = device.lines().count(QStringLiteral("ReadRTLog 0"));
        const qsizetype ticksBefore = ticks.size();
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
        // Open for a little more than two ticks of the timer.
        QTimer::singleShot(2500, &box, &QMessageBox::accept);
        box.exec();
        ticksWhileOpen = int(ticks.size() - ticksBefore);
        // A poll started meanwhile has had its answer printed before it returned.
        pollsWhileOpen = device.lines().count(QStringLiteral("ReadRTLog 0")) - pollsBefore;
    });

    device.send(QStringLiteral("card 123"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    window->Timer1Timer(window->Timer1);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(ticksWhileOpen >= 2, qPrintable(QString::number(ticksWhileOpen)));
    QCOMPARE(pollsWhileOpen, 0);
    // The window polls again once the box is closed.
    const qsizetype pollsAfter = device.lines().count(QStringLiteral("ReadRTLog 0"));
    QTRY_VERIFY(device.lines().count(QStringLiteral("ReadRTLog 0")) > pollsAfter);
    // The recorder above refers to this function's locals.
    recordBoxes();
}

void WindowTest::aFailureWhileCreatingTheWindowEndsTheRun()
{
    const QString iniPath = m_dir.filePath(QStringLiteral("bad.ini"));
    QFile file(iniPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Istasyon]\nKodSayfasi=no-such-code-page\n");
    file.close();
    auto window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
    QVERIFY(!window);
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reportTitles[0], QStringLiteral("Application Error"));
    QVERIFY(m_reports[0].contains(QStringLiteral("no-such-code-page")));
}

// Only the per-user file may be missing: a file named on the command line that is not there
// would otherwise start the station on the embedded database instead of the server.
void WindowTest::aNamedSettingsFileThatIsMissingEndsTheRun()
{
    const QString iniPath = m_dir.filePath(QStringLiteral("typo.ini"));
    auto window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
    QVERIFY(!window);
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reportTitles[0], QStringLiteral("Kapı Kartı Okuma"));
    QVERIFY(m_reports[0].contains(iniPath));
    QVERIFY(m_reports[0].contains(QStringLiteral("yok; dosya adını düzeltin")));
}

void WindowTest::aReadablePasswordFileIsRefused()
{
    const QString iniPath = m_dir.filePath(QStringLiteral("secret.ini"));
    QFile file(iniPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Veritabani]\nBaglanti=Provider=PostgreSQL;Data Source=127.0.0.1;"
               "User ID=kapi;Password=gizli-parola\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    auto window = Startup::createMainWindow(
        {QStringLiteral("kapikarti"), QStringLiteral("--config"), iniPath});
    QVERIFY(!window);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY(m_reports[0].contains(iniPath));
    QVERIFY(m_reports[0].contains(QStringLiteral("chmod 600")));
    QVERIFY(!m_reports[0].contains(QStringLiteral("gizli-parola")));
}

// An empty punch log: Aktar says what it did, and the link stays up.
void WindowTest::transferOfAnEmptyLogSaysSo()
{
    Simulator device;
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(device.port()));
    window->btnBaglan->click();
    window->btnAktar->click();
    QCOMPARE(logLines(*window).last(),
             QStringLiteral("Aktarıldı: 0 kayıt, 0 tanınmayan kart, 0 zaten kayıtlı"));
    QVERIFY(!window->btnBaglan->isEnabled());
    QVERIFY(m_reports.isEmpty());
}

// The program itself: each line of the log tab and each failure shown in a box also goes to
// standard error, one line each with its time and category, and the database password never
// does. When standard error is the journal's stream (JOURNAL_STREAM names its device and inode,
// as systemd sets it), the journal's format instead: the priority first and no time.
void WindowTest::logLinesAndFailuresReachStandardError_data()
{
    QTest::addColumn<QString>("journalStream"); // none, stderr, other
    QTest::addColumn<QString>("start");         // what each line of the kind starts with
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("failure");
    const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    QTest::newRow("a terminal") << "none" << stamp << QString() << QString();
    QTest::newRow("the journal") << "stderr" << QString() << "<6>"
                                 << "<3>";
    QTest::newRow("another file's JOURNAL_STREAM") << "other" << stamp << QString() << QString();
}

namespace {

QString deviceAndInode(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(qulonglong(status.st_dev)).arg(qulonglong(status.st_ino));
}

} // namespace

void WindowTest::logLinesAndFailuresReachStandardError()
{
    QFETCH(QString, journalStream);
    QFETCH(QString, start);
    QFETCH(QString, information);
    QFETCH(QString, failure);
    Simulator device;
    const QString iniPath = m_dir.filePath(QStringLiteral("stderr.ini"));
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Istasyon/Gunluk", m_journalPath);
        ini.setValue("Cihaz/OtomatikBaglan", QStringLiteral("1"));
        ini.setValue("Cihaz/Adres", QStringLiteral("127.0.0.1"));
        ini.setValue("Cihaz/Port", QString::number(device.port()));
        ini.setValue("Veritabani/Baglanti",
                     QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;User ID=pdks;"
                                    "Password=gizli-parola-42")
                         .arg(unusedPort()));
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString errPath = m_dir.filePath(QStringLiteral("stderr.txt"));
    QFile::remove(errPath);
    QVERIFY(QFile(errPath).open(QIODevice::WriteOnly));
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    if (journalStream != QLatin1String("none")) {
        const QString named = journalStream == QLatin1String("stderr") ? errPath : iniPath;
        environment.insert(QStringLiteral("JOURNAL_STREAM"), deviceAndInode(named));
    }
    station.setProcessEnvironment(environment);
    station.setStandardErrorFile(errPath, QIODevice::Append);
    station.start(qEnvironmentVariable("KAPIKARTI_STATION"), {QStringLiteral("--config"), iniPath});
    QVERIFY(station.waitForStarted());
    auto readErr = [&errPath] {
        QFile file(errPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString connected = QStringLiteral("kapikarti.device: Cihaza Bağlandı");
    QTRY_VERIFY_WITH_TIMEOUT(readErr().contains(connected), 30000);
    // The three boxes of a database it cannot reach.
    const QRegularExpression boxed(QStringLiteral("^") + start +
                                   QRegularExpression::escape(failure) +
                                   QStringLiteral("kapikarti\\.station: "));
    QTRY_VERIFY_WITH_TIMEOUT(readErr().split(QLatin1Char('\n')).filter(boxed).size() >= 3, 30000);
    station.kill();
    station.waitForFinished();
    const QString err = readErr();
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("(^|\n)") + start +
                                             QRegularExpression::escape(information + connected))),
             qPrintable(err));
    // Every line is one message with its time or priority and category.
    const QRegularExpression message(QStringLiteral("^") + start +
                                     QStringLiteral(R"((<[2-7]>)?[a-z.]+: \S)"));
    for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(message.match(line).hasMatch(), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("gizli-parola-42")), qPrintable(err));
}

void WindowTest::aStopSignalEndsTheRunWithItsBoxesOpen_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The program (offscreen) connects by itself to the device and does not reach its database, so
// that its start opens three error boxes. A stop signal closes them and ends the run as the close
// button does: exit code 0, within the bound of a close.
void WindowTest::aStopSignalEndsTheRunWithItsBoxesOpen()
{
    QFETCH(int, signalNumber);
    Simulator device;
    const QString iniPath = m_dir.filePath(QStringLiteral("signal.ini"));
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Istasyon/Gunluk", m_journalPath);
        ini.setValue("Cihaz/OtomatikBaglan", QStringLiteral("1"));
        ini.setValue("Cihaz/Adres", QStringLiteral("127.0.0.1"));
        ini.setValue("Cihaz/Port", QString::number(device.port()));
        ini.setValue("Veritabani/Baglanti",
                     QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;User ID=pdks")
                         .arg(unusedPort()));
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString errPath = m_dir.filePath(QStringLiteral("signal.txt"));
    QFile::remove(errPath);
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    // The time to the end is the station's own, not the sanitizer's leak scan.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    station.setProcessEnvironment(environment);
    station.setStandardErrorFile(errPath);
    station.start(qEnvironmentVariable("KAPIKARTI_STATION"), {QStringLiteral("--config"), iniPath});
    QVERIFY(station.waitForStarted());
    auto readErr = [&errPath] {
        QFile file(errPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(readErr().contains(QStringLiteral("Cihaza Bağlandı")), 30000);
    // Each box is shown as its failure is written.
    QTRY_VERIFY_WITH_TIMEOUT(
        readErr().split(QLatin1Char('\n')).filter(QStringLiteral("kapikarti.station: ")).size() >=
            3,
        30000);

    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(station.processId()), signalNumber);
    const bool ended = station.waitForFinished(int(StopBoundMs) * 5);
    const qint64 stopMs = stopping.elapsed();
    if (!ended)
        station.kill();
    qInfo("ended %lld ms after signal %d with three boxes open", stopMs, signalNumber);
    QVERIFY2(ended, qPrintable(readErr()));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    QVERIFY2(stopMs <= StopBoundMs, qPrintable(QString::number(stopMs)));
    QVERIFY2(readErr().contains(QStringLiteral("Durduruluyor (sinyal %1)").arg(signalNumber)),
             qPrintable(readErr()));
}

void WindowTest::unreachableDatabaseIsReportedThriceAndTheWindowWorks()
{
    Simulator device;
    auto window = startStation(
        QStringLiteral("127.0.0.1"), QString::number(device.port()),
        QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial Catalog=personel;"
                       "User ID=kapi;Password=gizli-parola")
            .arg(unusedPort()));
    QVERIFY(window);
    QCOMPARE(m_reports.size(), 3);
    for (const QString &title : std::as_const(m_reportTitles))
        QCOMPARE(title, ErrorReporter::applicationTitle());
    for (const QString &report : std::as_const(m_reports)) {
        QVERIFY(!report.isEmpty());
        QVERIFY2(!report.contains(QStringLiteral("gizli-parola")), qPrintable(report));
    }
    QVERIFY(!window->tGirisCikis->active());
    QVERIFY(!window->tKartlar->active());
    QVERIFY(window->pKartlar->active());
    QVERIFY(window->isVisible());

    window->btnBaglan->click();
    QVERIFY(logLines(*window).contains(QStringLiteral("Cihaza Bağlandı")));
    QVERIFY(!window->btnBaglan->isEnabled());
    // The delivery's failures went to the log (the boxes told of the outage), without the
    // password.
    QTRY_VERIFY(logLines(*window).join(u'|').contains(QStringLiteral("Veritabanına yazılamıyor")));
    QVERIFY(!logLines(*window).join(u'|').contains(QStringLiteral("gizli-parola")));
    QCOMPARE(m_reports.size(), 3);
}

// [Cihaz] OtomatikBaglan=1: no press of Bağlan at all.
void WindowTest::automaticConnectWaitsForTheDeviceAndComesBackAfterALoss()
{
    m_autoConnect = true;
    const quint16 port = unusedPort();
    auto window = startStation(QStringLiteral("127.0.0.1"), QString::number(port));
    QVERIFY(window);
    // The device is not there yet: the first failed attempt is logged with its cause, the next
    // ones (with the same cause) are not.
    const QString failed = QStringLiteral("***** Cihaza Bağlanamadı *****");
    const QString cause = QStringLiteral("Adres 127.0.0.1, port %1: bu adreste dinleyen yok; "
                                         "cihazın açık ve ağa bağlı olduğunu, [Cihaz] Adres ile "
                                         "Port ayarlarını denetleyin")
                              .arg(port);
    QTRY_COMPARE(logLines(*window), (QStringList{failed, cause}));
    QVERIFY(window->btnBaglan->isEnabled());

    Simulator device({QStringLiteral("123;Ayşe Yılmaz")}, QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->btnBaglan->isEnabled(), 20000);
    QCOMPARE(logLines(*window), (QStringList{failed, cause, QStringLiteral("Cihaza Bağlandı")}));

    // A link lost this soon makes the pause grow from where the failures left it (at most 32 s
    // by now on a very slow machine).
    device.send(QStringLiteral("drop"));
    QVERIFY(!device.waitForLine(QStringLiteral("dropped")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(logLines(*window).size(), 5, 40000);
    QCOMPARE(logLines(*window), (QStringList{failed, cause, QStringLiteral("Cihaza Bağlandı"),
                                             QStringLiteral("Cihaz bağlantısı koptu"),
                                             QStringLiteral("Cihaza Bağlandı")}));
    QVERIFY(!window->btnBaglan->isEnabled());

    // And it records, its own timer polling.
    const int records = window->tGirisCikis->recordCount();
    device.send(QStringLiteral("card 123"));
    QTRY_VERIFY_WITH_TIMEOUT(logLines(*window).contains(QStringLiteral("Okunan Kart > 123")), 5000);
    QTRY_COMPARE(window->tGirisCikis->recordCount(), records + 1);
    QTRY_COMPARE(window->tGirisCikis->pendingRowCount(), 0);
    QVERIFY(m_reports.isEmpty());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
