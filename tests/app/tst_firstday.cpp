// SPDX-License-Identifier: GPL-3.0-or-later
// A site's first day: every mistake in the settings stops the start with a Turkish message that
// names the file, the section, the key, the value found and what to write instead. The service
// (the real program, no display) says it in one line on standard error and ends with 78; the
// window shows it in a box titled with its caption. A mistyped path makes nothing, and the
// device keeps its reads. Run under LANG=tr_TR.UTF-8 with Qt's translations loaded.
#include "ErrorReporter.h"
#include "Main.h"
#include "Queries.h"
#include "Simulator.h"
#include "SqliteFile.h"
#include "Startup.h"
#include "Translations.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 60'000;
constexpr int Refused = 78;
constexpr int WarnsAndRuns = 0;

// Words of ours that would show an English message left over; the keys, providers and values of
// the settings are names, not words, and are not listed.
const QStringList EnglishWords{
    "the",     "file",    "settings", "cannot", "does",    "exist", "must",     "is",
    "not",     "of",      "in",       "and",    "or",      "write", "folder",   "missing",
    "unknown", "found",   "expected", "error",  "invalid", "empty", "whole",    "number",
    "either",  "neither", "holds",    "other",  "users",   "read",  "readable", "restrict"};

QString stationProgram()
{
    return qEnvironmentVariable("KAPIKARTI_STATION");
}

// The words of a message that are English: the text before its first line break (what follows
// is a driver's own), without paths, quoted values and bracketed sections.
QStringList englishIn(QString text, const QStringList &paths)
{
    text = text.section(QLatin1Char('\n'), 0, 0);
    for (const QString &path : paths)
        text.remove(path);
    static const QRegularExpression names(QStringLiteral("\"[^\"]*\"|\\[[^\\]]*\\]"));
    text.remove(names);
    QStringList found;
    static const QRegularExpression separators(QStringLiteral("[^\\w]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        if (EnglishWords.contains(word, Qt::CaseInsensitive))
            found << word;
    }
    return found;
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return lines;
}

} // namespace

class FirstDayTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();

    void theServiceSaysWhatToChange_data() { mistakes(); }
    void theServiceSaysWhatToChange();
    void theWindowSaysWhatToChange_data() { mistakes(); }
    void theWindowSaysWhatToChange();
    void aMistypedDatabaseMakesNothingAndLeavesTheReadsOnTheDevice();
    void aNewDatabaseOnlyWhenTheSettingsAskForIt();

private:
    void mistakes();
    // The case's folder with its files, and the settings file (or the path given instead).
    QString prepare(const QString &shape, const QByteArray &content);
    QString caseFolder() const;
    QProcessEnvironment serviceEnvironment() const;
};

// Not the base's: the station's paths stay the real ones, under the test's home.
void FirstDayTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCOMPARE(QLocale().language(), QLocale::Turkish);
    // The station's own files of a missing [Veritabani] or [Istasyon] stay in the test's home.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_DATA_HOME");
}

// DIR stands for the case's own folder. A case names the fault through its message: a part of
// it, which holds the section, the key and the value found where there are such.
void FirstDayTest::mistakes()
{
    // file (its owner's only), shared (others read it), missing, unreadable, fifo, device
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("serviceExit"); // 78: refused; 0: warns and runs

    const QByteArray database =
        "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=DIR/personel.db\nDosyaOlustur=1\n";
    const QByteArray journal = "[Istasyon]\nGunluk=DIR/journal.db\n";
    const QByteArray places = database + journal;
    auto port = [&](const QByteArray &value) { return "[Cihaz]\nPort=" + value + "\n" + places; };
    auto portMessage = [](const QString &value) {
        return QStringLiteral("[Cihaz] Port=\"%1\" kullanılamaz; cihazın TCP portunu 1 ile 65535 "
                              "arasında bir tam sayı olarak yazın")
            .arg(value);
    };

    QTest::newRow("no such file") << "missing" << QByteArray() << "yok; dosya adını düzeltin"
                                  << Refused;
    QTest::newRow("unreadable file") << "unreadable" << places << "okunamıyor" << Refused;
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "düz bir dosya değil" << Refused;
    QTest::newRow("a device") << "device" << QByteArray() << "düz bir dosya değil" << Refused;
    QTest::newRow("password readable by others")
        << "shared"
        << "[Veritabani]\nBaglanti=Provider=PostgreSQL;Data Source=127.0.0.1;Password=gizli\n" +
               journal
        << "başka kullanıcılar onu okuyabiliyor. Dosyayı kısıtlayın: chmod 600" << Refused;
    QTest::newRow("unknown Tur") << "file"
                                 << "[Cihaz]\nTur=USB\n" + places
                                 << "[Cihaz] Tur=\"USB\" kullanılamaz; Ag (ağdaki cihaz) ya da PCSC"
                                 << Refused;
    QTest::newRow("unknown KartNoBicimi")
        << "file"
        << "[Cihaz]\nTur=PCSC\nKartNoBicimi=ters\n" + places
        << "[Cihaz] KartNoBicimi=\"ters\" kullanılamaz; ondalik, ondalik-ters ya da onaltilik"
        << Refused;
    QTest::newRow("unknown provider")
        << "file"
        << "[Veritabani]\nBaglanti=Provider=Oracle;Data Source=x\n" + journal
        << "[Veritabani] Baglanti içindeki Provider=\"Oracle\" kullanılamaz; SQLOLEDB.1 (SQL "
           "Server), SQLite ya da PostgreSQL"
        << Refused;
    for (const char *value : {"abc", "4370abc", "", "0", "-1", "65536", "4370.0"})
        QTest::addRow("Port=%s", value) << "file" << port(value) << portMessage(value) << Refused;
    QTest::newRow("empty Adres") << "file"
                                 << "[Cihaz]\nAdres=\n" + places
                                 << "[Cihaz] Adres=\"\" kullanılamaz; cihazın IP adresini"
                                 << Refused;
    for (const char *value : {"turnike 1", "10.0.0.300", "-turnike", "turnike_1.firma"}) {
        QTest::addRow("Adres=%s", value)
            << "file"
            << "[Cihaz]\nAdres=" + QByteArray(value) + "\n" + places
            << QStringLiteral("[Cihaz] Adres=\"%1\" kullanılamaz; bu ne bir IP adresi ne de "
                              "geçerli bir ağ adı")
                   .arg(QLatin1String(value))
            << Refused;
    }
    QTest::newRow("device key of one byte")
        << "file"
        << "[Cihaz]\nAnahtar=" + QByteArray(32, '\x5a').toHex() + "\n" + places
        << "[Cihaz] Anahtar kullanılamaz: anahtarda yalnız 1 farklı bayt var" << Refused;
    QByteArray typo = QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdef"
                                          "fedcba9876543210")
                          .toHex();
    typo[9] = 'o';
    QTest::newRow("device key with a typo")
        << "file"
        << "[Cihaz]\nAnahtar=" + typo + "\n" + places
        << "[Cihaz] Anahtar kullanılamaz: anahtarın 10. karakteri onaltılık bir basamak değil"
        << Refused;
    QTest::newRow("journal folder missing")
        << "file" << database + "[Istasyon]\nGunluk=DIR/yok/journal.db\n"
        << "[Istasyon] Gunluk=\"DIR/yok/journal.db\" kullanılamaz: DIR/yok klasörü yok" << Refused;
    QTest::newRow("journal a FIFO")
        << "file" << database + "[Istasyon]\nGunluk=DIR/fifo\n"
        << "[Istasyon] Gunluk=\"DIR/fifo\" kullanılamaz: bu düz bir dosya değil" << Refused;
    QTest::newRow("database path mistyped")
        << "file"
        << "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=DIR/personal.db\n" + journal
        << "[Veritabani] Baglanti içindeki Data Source=\"DIR/personal.db\" kullanılamaz: böyle bir "
           "dosya yok"
        << Refused;
    QTest::newRow("new database in a missing folder")
        << "file"
        << "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=DIR/yok/p.db\nDosyaOlustur=1\n" +
               journal
        << "Data Source=\"DIR/yok/p.db\" kullanılamaz: DIR/yok klasörü yok" << Refused;
    QTest::newRow("database without PSGIRIS")
        << "file"
        << "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=DIR/bos.db\n" + journal
        << "Data Source=\"DIR/bos.db\" kullanılamaz: dosyada PSGIRIS tablosu yok" << Refused;
    QTest::newRow("database no SQLite file")
        << "file"
        << "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=DIR/metin.db\n" + journal
        << "Data Source=\"DIR/metin.db\" okunamıyor: dosya bir SQLite veritabanı değil" << Refused;
    QTest::newRow("unknown key: warned, nearest named")
        << "file"
        << "[Cihaz]\nAdress=10.0.0.7\nPort=PORT\n" + places
        << "[Cihaz] bölümünde \"Adress\" diye bir anahtar yok, yok sayıldı; \"Adres\" mü demek "
           "istediniz?"
        << WarnsAndRuns;
    QTest::newRow("key before any section: warned")
        << "file"
        << "Port=4371\n[Cihaz]\nPort=PORT\n" + places
        << "satır 1: \"Port\" hiçbir bölümün altında değil, yok sayıldı" << WarnsAndRuns;
}

QString FirstDayTest::caseFolder() const
{
    return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/') +
                          QString::fromLatin1(QTest::currentDataTag()).replace(u'/', u'_'));
}

QString FirstDayTest::prepare(const QString &shape, const QByteArray &content)
{
    const QString folder = caseFolder();
    if (!QDir().mkpath(folder))
        return {};
    const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/fifo"));
    ::mkfifo(fifo.constData(), 0600);
    QString error = execOnSqliteFile(folder + QStringLiteral("/bos.db"),
                                     QStringLiteral("CREATE TABLE BASKA (X INTEGER)"));
    QFile text(folder + QStringLiteral("/metin.db"));
    if (!error.isEmpty() || !text.open(QIODevice::WriteOnly) ||
        text.write("Bu bir veritabanı değil.\n") < 0)
        return {};
    text.close();
    if (shape == QLatin1String("device"))
        return QStringLiteral("/dev/null");
    const QString ini = folder + QStringLiteral("/kapikarti.ini");
    if (shape == QLatin1String("fifo")) {
        ::mkfifo(QFile::encodeName(ini).constData(), 0600);
        return ini;
    }
    if (shape == QLatin1String("missing"))
        return ini;
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(content)
                   .replace("DIR", QFile::encodeName(folder))
                   .replace("PORT", QByteArray::number(unusedPort())));
    file.close();
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    file.setPermissions(shape == QLatin1String("unreadable") ? QFileDevice::WriteOwner
                        : shape == QLatin1String("shared")   ? owner | QFileDevice::ReadOther
                                                             : owner);
    return ini;
}

QProcessEnvironment FirstDayTest::serviceEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    return environment;
}

void FirstDayTest::theServiceSaysWhatToChange()
{
    QFETCH(QString, shape);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, serviceExit);
    if (shape == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file whatever its permissions");
    const QString ini = prepare(shape, content);
    QVERIFY(!ini.isEmpty());
    message.replace(QStringLiteral("DIR"), caseFolder());
    QProcess service;
    service.setProcessEnvironment(serviceEnvironment());
    service.start(stationProgram(), {QStringLiteral("--service"), QStringLiteral("--config"), ini});
    QVERIFY2(service.waitForStarted(WaitMs), qPrintable(service.errorString()));
    QString err;
    if (serviceExit == WarnsAndRuns) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += QString::fromUtf8(service.readAllStandardError())).contains(message),
            qPrintable(err), WaitMs);
        // Running: it has tried the device (none listens there; a warning, on standard error),
        // so SIGTERM ends it in order.
        QTRY_VERIFY2_WITH_TIMEOUT((err += QString::fromUtf8(service.readAllStandardError()))
                                      .contains(QStringLiteral("Cihaza Bağlanamadı")),
                                  qPrintable(err), WaitMs);
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(WaitMs));
        QCOMPARE(service.exitCode(), 0);
        return;
    }
    // A FIFO or a device as the settings file is refused without waiting for a writer.
    QVERIFY2(service.waitForFinished(WaitMs), "the service did not end");
    err = QString::fromUtf8(service.readAllStandardError());
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), serviceExit);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(err.contains(ini), qPrintable(err));
    QCOMPARE(nonEmptyLines(err).size(), 1);
    QVERIFY2(!err.contains(QStringLiteral("gizli")), qPrintable(err));
}

void FirstDayTest::theWindowSaysWhatToChange()
{
    QFETCH(QString, shape);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, serviceExit);
    if (shape == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file whatever its permissions");
    const QString ini = prepare(shape, content);
    QVERIFY(!ini.isEmpty());
    message.replace(QStringLiteral("DIR"), caseFolder());
    std::unique_ptr<TFMain> window =
        Startup::createMainWindow({QStringLiteral("kapikarti"), QStringLiteral("--config"), ini});
    if (serviceExit == WarnsAndRuns) {
        QVERIFY(window);
        QVERIFY(WindowStation::waitForOpening(*window));
        QVERIFY2(window->Memo1->toPlainText().contains(message),
                 qPrintable(window->Memo1->toPlainText()));
        QCOMPARE(m_reports.size(), 0);
        return;
    }
    QVERIFY(!window);
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reportTitles.front(), QStringLiteral("Kapı Kartı Okuma"));
    const QString &box = m_reports.front();
    QVERIFY2(box.contains(message), qPrintable(box));
    QVERIFY2(box.contains(ini), qPrintable(box));
    const QStringList english = englishIn(box, {ini, caseFolder()});
    QVERIFY2(english.isEmpty(), qPrintable(english.join(u' ') + u'\n' + box));
}

// A path with a typo in it: the service stops before it makes a file or links to the device,
// which keeps the card read it holds for when the station starts right.
void FirstDayTest::aMistypedDatabaseMakesNothingAndLeavesTheReadsOnTheDevice()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    device.send(QStringLiteral("card 123"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    const QString folder = m_dir.filePath(QStringLiteral("typo"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString &statement : Queries::sqliteSchema())
        QCOMPARE(execOnSqliteFile(folder + QStringLiteral("/personel.db"), statement), QString());
    const QString ini = folder + QStringLiteral("/kapikarti.ini");
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Cihaz]\nAdres=127.0.0.1\nPort=%1\nOtomatikBaglan=1\n"
                                  "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=%2/"
                                  "persnel.db\n[Istasyon]\nGunluk=%2/journal.db\n")
                       .arg(device.port())
                       .arg(folder)
                       .toUtf8());
    }
    const QStringList before = QDir(folder).entryList(QDir::Files);
    QProcess service;
    service.setProcessEnvironment(serviceEnvironment());
    service.start(stationProgram(), {QStringLiteral("--service"), QStringLiteral("--config"), ini});
    QVERIFY(service.waitForFinished(WaitMs));
    QCOMPARE(service.exitCode(), Refused);
    const QString err = QString::fromUtf8(service.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Data Source=\"%1/persnel.db\" kullanılamaz: böyle bir "
                                         "dosya yok")
                              .arg(folder)),
             qPrintable(err));
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);
    // Nothing linked to the device, and its read waits unacknowledged.
    device.send(QStringLiteral("drop"));
    QVERIFY(!device.waitForLine(QStringLiteral("no station connected")).isEmpty());
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")),
             QStringLiteral("queue 1 waiting, acknowledged up to 0"));
}

// DosyaOlustur=1 makes the SQLite file that Baglanti names, with its tables; the journal is
// made for its owner alone. Without DosyaOlustur the same settings stop (the table above).
void FirstDayTest::aNewDatabaseOnlyWhenTheSettingsAskForIt()
{
    const QString folder = m_dir.filePath(QStringLiteral("new"));
    QVERIFY(QDir().mkpath(folder));
    const QString database = folder + QStringLiteral("/personel.db");
    const QString journal = folder + QStringLiteral("/journal.db");
    std::unique_ptr<TFMain> window = WindowStation::create(
        folder + QStringLiteral("/kapikarti.ini"),
        {.port = QString::number(unusedPort()),
         .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + database,
         .journalPath = journal});
    QVERIFY(window);
    QVERIFY(WindowStation::waitForOpening(*window));
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.value(0)));
    QCOMPARE(execOnSqliteFile(database, QStringLiteral("SELECT COUNT(*) FROM PSGIRIS")), QString());
    QCOMPARE(QFileInfo(journal).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

int main(int argc, char *argv[])
{
    // The user's language as a Turkish site sets it; nothing more particular overrides it.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        qunsetenv(variable);
    qputenv("LANG", "tr_TR.UTF-8");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    installTranslations(application);
    FirstDayTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstday.moc"
