// SPDX-License-Identifier: GPL-3.0-or-later
// The station as a Turkish site sees it: run under LANG=tr_TR.UTF-8 with Qt's translations
// loaded as the program loads them, the real window over a real SQLite file.
#include "AttendanceDataSet.h"
#include "AttendanceGridView.h"
#include "AttendanceModel.h"
#include "CardGridView.h"
#include "ErrorReporter.h"
#include "ExportFolder.h"
#include "FilterDropDown.h"
#include "FilterPanel.h"
#include "GridHeader.h"
#include "Main.h"
#include "MemData.h"
#include "Queries.h"
#include "SaveFilePrompt.h"
#include "Startup.h"
#include "Texts.h"
#include "Translations.h"
#include "WindowFixture.h"
#include "WindowIcon.h"
#include "WindowStation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Words of English texts that a Turkish user could meet in the window: Qt's and the grid's own
// and format codes. Words are compared ignoring case.
const QStringList EnglishWords{
    "all",    "and",      "or",     "like",    "not",      "equals", "save",
    "cancel", "open",     "look",   "file",    "files",    "name",   "type",
    "date",   "modified", "size",   "loading", "records",  "record", "users",
    "user",   "reading",  "filter", "delete",  "confirm",  "ok",     "yes",
    "no",     "export",   "error",  "connect", "transfer", "column", "columns",
    "none",   "close",    "apply",  "invalid", "pending",  "of",     "in",
    "the",    "hh",       "mm",     "d",       "m",        "h",      "yy"};

// Every text a widget of the window shows or holds ready to show (hidden captions too).
QStringList textsOf(const QWidget &window)
{
    QStringList texts{window.windowTitle()};
    // The search is recursive and returns hidden widgets too. It leaves out the window itself, so
    // the window's own title is put in the list first.
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        texts << widget->toolTip() << widget->windowTitle();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->text() << edit->placeholderText();
        if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
            for (int tab = 0; tab < tabs->count(); ++tab)
                texts << tabs->tabText(tab);
        }
        // A list view paints its rows from its model and has no label per row, so the rows are
        // read from the model. Only column 0 of the top level is looked at.
        if (auto *list = qobject_cast<QListView *>(widget); list && list->model()) {
            for (int row = 0; row < list->model()->rowCount(); ++row)
                texts << list->model()->index(row, 0).data().toString();
        }
        for (const QAction *action : widget->actions())
            texts << action->text() << action->toolTip();
    }
    // A null QString equals an empty one, so this drops both kinds, and the number of texts logged
    // later counts only real ones.
    texts.removeAll(QString());
    return texts;
}

// Returns each offending word of the text, or an empty list when there is none: "Open file" gives
// two entries, "Dosya adı" gives none.
QStringList englishIn(const QString &text)
{
    QStringList found;
    // Without the Unicode option \w knows ASCII letters only. "adım" would then break at the ı
    // into "ad" and "m", and "m" is in the word list, so a good Turkish text would be reported.
    static const QRegularExpression separators(QStringLiteral("[^\\w]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        // Whole words are compared, not parts of words, so "için" is no hit for "in".
        if (EnglishWords.contains(word, Qt::CaseInsensitive))
            found << word;
    }
    // A percent sign after the number ("52%") is not the Turkish way ("%52").
    static const QRegularExpression percentAfter(QStringLiteral("\\d%"));
    if (percentAfter.match(text).hasMatch())
        found << text;
    return found;
}

// Removes every ampersand, so "&Kaydet" compares equal to "Kaydet" wherever the shortcut letter
// was put.
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

// Each test gets an emptied home folder from init() and, through startStation(), a database and a
// journal of its own. The expected texts hold only under the environment main() sets and with the
// translations it installs, both before this object is made.
class TurkishTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void turkishForms_data();
    void turkishForms();
    void noTextOfTheWindowIsEnglish();
    void theSaveDialogSpeaksTurkish();
    void anExportIsOfferedInAFolderThatExists_data();
    void anExportIsOfferedInAFolderThatExists();
    void theWindowHasItsOwnIcon();

private:
    // A failed QVERIFY in this helper or in makeFolders() marks the test as failed but returns
    // only from the helper; the calling test runs on.
    void startStation();
    void makeFolders(const QStringList &folders);

    QString m_home;
    // Raised before use in startStation(), so the first station gets number 1. The database and
    // the journal of one station share the number.
    int m_files = 0;
};

// Not the base's: the save dialog's folders are the real ones, under the test's home.
void TurkishTest::initTestCase()
{
    // A failure here stops the whole run, since Qt Test runs no test function after a failed
    // initTestCase().
    QCOMPARE(QLocale().language(), QLocale::Turkish);
    // A home of the test's own: which of its folders exist is up to each test.
    m_home = m_dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home));
    // Qt takes the home folder from HOME on Unix, so the export folder is looked for under this
    // one and not in the home of whoever runs the tests.
    qputenv("HOME", m_home.toLocal8Bit());
}

void TurkishTest::init()
{
    WindowFixture::init();
    // Runs before each data row as well: a "Documents" folder left by one row would otherwise
    // change which folder the next row finds.
    QDir(m_home).removeRecursively();
    QVERIFY(QDir().mkpath(m_home));
}

// The check of the reports stands last because a failed QVERIFY2 returns at once and would skip
// whatever came after it.
void TurkishTest::cleanup()
{
    WindowFixture::cleanup();
    // A responder set by a test refers to that test's local variables, so it must not outlive the
    // test. Without one, the export opens the real dialog again, which the save dialog test needs.
    SaveFilePrompt::setResponder({});
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
}

// Three records of two cards, and the window shown.
void TurkishTest::startStation()
{
    const QString path = m_dir.filePath(QStringLiteral("personel%1.db").arg(++m_files));
    {
        // The inner block ends the life of the connection object and the query before
        // removeDatabase() is called; Qt warns that the connection is still in use if either is
        // alive then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fixture");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &statement : Queries::sqliteSchema())
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        // Two of the three records belong to card 123, which is what the filter test counts on.
        // Date and time lie in separate columns, the time on the fixed day 1899-12-30.
        QVERIFY(query.exec(
            "INSERT INTO PSGIRIS (TARIH, SAAT, ACIKLAMA, PDKSNO) VALUES "
            "('2026-12-13 00:00:00.000', '1899-12-30 10:00:00.000', 'Ali Veli', '123'), "
            "('2026-12-14 00:00:00.000', '1899-12-30 08:00:00.000', 'Ayşe Kaya', '457'), "
            "('2026-12-14 00:00:00.000', '1899-12-30 07:00:00.000', 'Ali Veli', '123')"));
    }
    QSqlDatabase::removeDatabase("fixture");
    QVERIFY(
        startWindow({.port = QStringLiteral("4370"),
                     .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + path,
                     .journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(m_files))}));
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TurkishTest::makeFolders(const QStringList &folders)
{
    for (const QString &folder : folders)
        QVERIFY(QDir(m_home).mkpath(folder));
}

void TurkishTest::turkishForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // 4,800 of 30,000 is 16 percent. The dot groups the thousands and the percent sign stands
    // before the number.
    QTest::newRow("users stored of all") << Texts::userReadProgress(4'800, 30'000)
                                         << QStringLiteral("30.000 kullanıcıdan %16 kaydedildi");
    QTest::newRow("all users stored") << Texts::userReadProgress(1'000, 1'000)
                                      << QStringLiteral("1.000 kullanıcıdan %100 kaydedildi");
    QTest::newRow("users fetched")
        << Texts::usersFetched(12'000) << QStringLiteral("Kullanıcılar okunuyor: 12.000");
    QTest::newRow("percent") << Texts::percent(52) << QStringLiteral("%52");
    QTest::newRow("Turkish date format")
        << Texts::dateHint(QStringLiteral("d.MM.yyyy")) << QStringLiteral("gg.aa.yyyy");
    // The order and the separators of the format are kept while the letters change: M becomes aa,
    // d becomes gg, and even a two-digit year is hinted as yyyy.
    QTest::newRow("US date format")
        << Texts::dateHint(QStringLiteral("M/d/yy")) << QStringLiteral("aa/gg/yyyy");
    QTest::newRow("ISO date format")
        << Texts::dateHint(QStringLiteral("yyyy-MM-dd")) << QStringLiteral("yyyy-aa-gg");
}

void TurkishTest::turkishForms()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// With a filter set (the panel shows it) and a filter drop-down open.
void TurkishTest::noTextOfTheWindowIsEnglish()
{
    startStation();
    AttendanceGridView *view = m_window->DBG;
    QCOMPARE(view->gridHeader()->filterEditor(AttendanceDataSet::TARIH)->placeholderText(),
             QStringLiteral("gg.aa.yyyy"));
    QCOMPARE(view->gridHeader()->filterEditor(AttendanceDataSet::SAAT)->placeholderText(),
             QStringLiteral("ss:dd"));
    // The lower-case pattern has to find "Ali Veli", so the filter ignores case. Both filters meet
    // the same two records and leave out "Ayşe Kaya".
    view->setColumnFilter(AttendanceDataSet::ACIKLAMA, QStringLiteral("ali*"));
    view->setColumnFilter(AttendanceDataSet::PDKSNO, QStringLiteral("123"));
    QCOMPARE(view->model()->rowCount(), 2);
    // Opened before the texts are gathered, so that the list of values is among the widgets
    // searched.
    view->gridHeader()->showFilterDropDown(AttendanceDataSet::PDKSNO);
    QVERIFY(view->gridHeader()->filterDropDown()->isVisible());
    QVERIFY(view->filterPanel()->isVisible());

    const QStringList texts = textsOf(*m_window);
    // These two texts show that the search reached the drop-down and the filter panel. Without
    // them, finding no English could also mean that those parts were never looked at.
    QVERIFY(texts.contains(Texts::AllValues));
    QVERIFY(texts.contains(QStringLiteral("[ACIKLAMA] benzer 'ali*' ve [PDKSNO] eşittir '123'")));
    QStringList english;
    for (const QString &text : texts) {
        // Only a text that equals an exempt one as a whole is passed over; an exempt text inside a
        // longer one is still checked.
        if (!Texts::keptInEnglish().contains(text) && !englishIn(text).isEmpty())
            english << text;
    }
    qInfo("%lld texts looked at", qlonglong(texts.size()));
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
}

// The export's save dialog: Qt's own dialog with Qt's Turkish texts, in a folder that exists.
void TurkishTest::theSaveDialogSpeaksTurkish()
{
    startStation();
    QString accept;
    QStringList labels;
    QString folder;
    QTimer watch;
    watch.setInterval(10);
    // The dialog runs its own event loop inside trigger(), so it can only be examined from a timer
    // started beforehand. Until a file dialog is the active modal widget, the handler returns and
    // looks again 10 ms later.
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        const auto *box = dialog->findChild<QDialogButtonBox *>();
        for (QAbstractButton *button : box ? box->buttons() : QList<QAbstractButton *>()) {
            // The button is found by its role, not its text, as the text is what the test is
            // about.
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                accept = withoutMnemonic(button->text());
        }
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            labels << withoutMnemonic(label->text());
        folder = dialog->directory().absolutePath();
        // Closes the dialog without choosing a file, which lets trigger() return. Everything
        // needed from the dialog has been copied by now.
        dialog->reject();
    });
    watch.start();
    m_window->actDisaAktar->trigger();
    // The timer stops only once it has met the dialog, so a timer still running means that no
    // dialog appeared.
    QVERIFY(!watch.isActive());
    QCOMPARE(accept, QStringLiteral("Kaydet"));
    // These are Qt's own English captions; they would show if Qt's translation were not loaded.
    for (const char *english : {"Look in:", "File name:", "Files of type:"})
        QVERIFY2(!labels.contains(QLatin1String(english)), qPrintable(labels.join(" | ")));
    QCOMPARE(folder, QDir(m_home).absolutePath());
    QCOMPARE(QDir(m_home).entryList(QDir::Files), QStringList());
}

void TurkishTest::anExportIsOfferedInAFolderThatExists_data()
{
    // The expected folder is given relative to the test's home.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");
    QTest::newRow("neither: the home folder") << QStringList{} << QString();
    QTest::newRow("Documents") << QStringList{"Documents"} << QStringLiteral("Documents");
    QTest::newRow("Belgeler") << QStringList{"Belgeler"} << QStringLiteral("Belgeler");
    QTest::newRow("both: Belgeler")
        << QStringList{"Documents", "Belgeler"} << QStringLiteral("Belgeler");
}

// The folder alone, and the export's suggestion as the window asks for it.
void TurkishTest::anExportIsOfferedInAFolderThatExists()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    makeFolders(folders);
    const QString folder = QDir(m_home).filePath(expected);
    QCOMPARE(QDir(defaultExportFolder()).absolutePath(), QDir(folder).absolutePath());

    startStation();
    QString offered;
    // Takes the place of the dialog and keeps the suggested path for the checks below.
    SaveFilePrompt::setResponder([&](const QString &suggested) {
        offered = suggested;
        return QString();
    });
    m_window->actDisaAktar->trigger();
    QVERIFY(!offered.isEmpty());
    QVERIFY2(QFileInfo(offered).dir().exists(), qPrintable(offered));
    QVERIFY2(QFileInfo(offered).fileName().startsWith(QStringLiteral("giris-cikis-")),
             qPrintable(offered));
    // Where both exist, the window's suggestion may name either.
    if (folders.size() < 2)
        QCOMPARE(QFileInfo(offered).absolutePath(), QDir(folder).absolutePath());
}

// With no icon theme that knows the station, the window shows the icon built into the program.
void TurkishTest::theWindowHasItsOwnIcon()
{
    // The search path names a folder that does not exist, so no theme can supply the icon. The
    // setting holds for the whole process and is not put back; this test is declared last and so
    // runs last.
    QIcon::setThemeSearchPaths({m_dir.filePath(QStringLiteral("no-icons"))});
    installWindowIcon(*qApp);
    startStation();
    const QIcon icon = m_window->windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QVERIFY(!icon.pixmap(32).isNull());
}

// Written out instead of using QTEST_MAIN because the environment and the attribute must be set
// before QApplication is constructed, and the translations loaded before any window is built.
int main(int argc, char *argv[])
{
    // The user's language as a Turkish site sets it; nothing more particular overrides it.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "XDG_CONFIG_HOME"})
        qunsetenv(variable);
    qputenv("LANG", "tr_TR.UTF-8");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Makes QFileDialog a dialog of Qt widgets, whose buttons and labels the save dialog test can
    // search.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    installTranslations(application);
    TurkishTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_turkish.moc"
