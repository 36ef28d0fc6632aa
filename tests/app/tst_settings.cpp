// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the settings file as people write it by hand.
#include "DeviceKey.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Writes small settings files, loads them through Settings and compares either the values that
// come out or the text of the refusal. For the table-driven tests, a slot ending in _data fills
// rows and the slot of the same name runs once per row, fetching columns by name. The row decides
// the outcome: an empty error, or refused as false, means loading must succeed; otherwise
// SettingsError must be thrown. Files share one temporary directory under names built from the
// test and the row, so no case depends on what another left there. Where a secret is involved, the
// message is also searched to show it does not leak.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name and runs them in the order declared here. Renaming one of a
    // pair separates the test from its rows.
    void readsValues_data();
    void readsValues();
    void missingFileKeepsDefaults();
    void exampleFileStatesEveryKeyAndTheDefaults();
    void deviceKindAndReader_data();
    void deviceKindAndReader();
    void fileInput_data();
    void fileInput();
    void passwordFileMustBePrivate_data();
    void passwordFileMustBePrivate();
    void deviceKey_data();
    void deviceKey();
    void machineNumber_data();
    void machineNumber();

private:
    // The default is mode 600, so a case about something else is not refused because its file
    // holds a password or a key. Cases about permissions pass their own or change them afterwards.
    QString write(const QByteArray &content,
                  QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner);
    // Lives as long as the test object and is removed with it. Files, folders and links of earlier
    // cases stay in it until then, so each case needs a name of its own.
    QTemporaryDir m_dir;
};

// The name joins test and row, for example "fileInput-empty.ini". A row's tag therefore must not
// contain a slash, which would point into a folder that does not exist.
QString SettingsTest::write(const QByteArray &content, QFileDevice::Permissions permissions)
{
    // One file per case: QSettings keeps what it read of a path while the file's size and time
    // stay the same, and two cases may write equally long files within one second.
    const QString path =
        m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                       QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    QFile file(path);
    // An empty path tells the caller that nothing was written.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    file.close();
    // Set last, because the file must first be opened for writing and because this replaces
    // whatever mode the umask gave it on creation. It also allows a mode that its owner cannot
    // read back.
    file.setPermissions(permissions);
    return path;
}

void SettingsTest::readsValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("codePage");

    // Plain QSettings reading would start a comment at the unquoted semicolon and split the value
    // into a list at the comma. The expected text shows that the connection string must survive
    // whole, including its second equals sign.
    QTest::newRow("plain connection string with ; and ,")
        << QByteArray("[Cihaz]\nAdres=10.0.0.7\nPort=4371\n[Veritabani]\n"
                      "Baglanti=Provider=SQLite;Data Source=/srv/a,b.db\n")
        << "10.0.0.7"
        << "4371"
        << "Provider=SQLite;Data Source=/srv/a,b.db"
        << "windows-1254";
    // After the C++ escapes, the file itself holds C:\\x\"y.db between quotes. Reading must remove
    // the outer quotes and undo both escapes, giving C:\x"y.db. The absent [Cihaz] section leaves
    // address and port at their defaults.
    QTest::newRow("quoted, with escapes")
        << QByteArray("[Veritabani]\nBaglanti=\"Provider=SQLite;Data Source=C:\\\\x\\\"y.db\"\n")
        << "127.0.0.1"
        << "4370"
        << "Provider=SQLite;Data Source=C:\\x\"y.db"
        << "windows-1254";
    // Both comment signs are skipped, and the blanks around the key and after the value are
    // dropped: "  KodSayfasi = iso-8859-9  " yields "iso-8859-9".
    QTest::newRow("comments, blanks and a Turkish value")
        << QByteArray("; yorum\n# yorum\n\n[Istasyon]\n  KodSayfasi = iso-8859-9  \n"
                      "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=/srv/şöför.db\n")
        << "127.0.0.1"
        << "4370"
        << "Provider=SQLite;Data Source=/srv/şöför.db"
        << "iso-8859-9";
    // The port is a string in Settings, and loading does not check that it is a number, so "abc"
    // arrives unchanged.
    QTest::newRow("port text kept as written") << QByteArray("[Cihaz]\nPort=abc\n") << "127.0.0.1"
                                               << "abc"
                                               << ""
                                               << "windows-1254";
}

void SettingsTest::readsValues()
{
    QFETCH(QByteArray, content);
    const Settings settings = Settings::load(write(content));
    // QTEST compares with the column of that name in the current row, so the names here must match
    // those given to addColumn.
    QTEST(settings.deviceAddress, "address");
    QTEST(settings.devicePort, "port");
    QTEST(settings.connectionString, "connection");
    QTEST(settings.codePage, "codePage");
}

void SettingsTest::missingFileKeepsDefaults()
{
    // No other case can create this file: names made by write() contain a hyphen after the test's
    // name. Loading without a presence argument has to accept its absence.
    const Settings settings = Settings::load(m_dir.filePath(QStringLiteral("none.ini")));
    QCOMPARE(settings.deviceAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.devicePort, QStringLiteral("4370"));
    QVERIFY(settings.connectionString.isEmpty());
}

// The example installed for administrators (dist/kapikarti.ini) names every key the station
// reads and, as shipped, leaves the station as it is without a file.
void SettingsTest::exampleFileStatesEveryKeyAndTheDefaults()
{
    // Looks relative to the test's source as well as the build, so the result does not hang on the
    // working directory. It is empty when nothing is found, hence the check that follows.
    const QString example = QFINDTESTDATA("../../dist/kapikarti.ini");
    QVERIFY2(!example.isEmpty(), "dist/kapikarti.ini not found");
    // Read separately with QSettings because Settings cannot show whether a key was written or
    // merely left at its default. A key with an empty value counts as present; one that is
    // commented out does not.
    const QSettings keys(example, QSettings::IniFormat);
    for (const char *key :
         {"Cihaz/Tur", "Cihaz/Adres", "Cihaz/Port", "Cihaz/OtomatikBaglan", "Cihaz/Anahtar",
          "Cihaz/AnahtarDosyasi", "Cihaz/Okuyucu", "Cihaz/KartNoBicimi", "Veritabani/Baglanti",
          "Istasyon/KodSayfasi", "Istasyon/Gunluk"})
        QVERIFY2(keys.contains(QLatin1String(key)), key);

    const Settings settings = Settings::load(example);
    // Comparing with a default-constructed object avoids a second list of values here: changing a
    // default in Settings without changing the example makes this test fail.
    const Settings defaults;
    QCOMPARE(settings.deviceAddress, defaults.deviceAddress);
    QCOMPARE(settings.devicePort, defaults.devicePort);
    QCOMPARE(settings.autoConnect, defaults.autoConnect);
    QCOMPARE(settings.connectionString, defaults.connectionString);
    QCOMPARE(settings.codePage, defaults.codePage);
    QCOMPARE(settings.journalPath, defaults.journalPath);
    QCOMPARE(settings.deviceKind, defaults.deviceKind);
    QCOMPARE(settings.readerName, defaults.readerName);
    QCOMPARE(settings.cardNumberFormat, defaults.cardNumberFormat);
}

// [Cihaz] Tur, Okuyucu and KartNoBicimi as written, against the settings or the refusal.
void SettingsTest::deviceKindAndReader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind"); // Settings::DeviceKind
    QTest::addColumn<QString>("reader");
    QTest::addColumn<int>("format");    // CardNumberFormat
    QTest::addColumn<QString>("error"); // part of the message; empty: loads

    // A row's values must have exactly the type of their column, so the enum values are stored as
    // int and the loaded settings are cast the same way when compared.
    const int network = int(Settings::DeviceKind::Network);
    const int pcsc = int(Settings::DeviceKind::Pcsc);
    const int reversed = int(CardNumberFormat::DecimalReversed);
    QTest::newRow("none of the keys: the network device, reversed decimal")
        << QByteArray("[Cihaz]\nAdres=10.0.0.7\n") << network << "" << reversed << "";
    QTest::newRow("Tur=Ag") << QByteArray("[Cihaz]\nTur=Ag\n") << network << "" << reversed << "";
    QTest::newRow("Tur empty") << QByteArray("[Cihaz]\nTur=\n") << network << "" << reversed << "";
    QTest::newRow("Tur=PCSC with a reader")
        << QByteArray("[Cihaz]\nTur=PCSC\nOkuyucu=ACS ACR122U PICC Interface 00 00\n") << pcsc
        << "ACS ACR122U PICC Interface 00 00" << reversed << "";
    // Section, key and value are all in lower case, with blanks around the equals sign. An empty
    // Okuyucu is accepted and gives an empty reader name.
    QTest::newRow("Tur=pcsc in lower case, no reader")
        << QByteArray("[cihaz]\ntur = pcsc\nOkuyucu=\n") << pcsc << "" << reversed << "";
    QTest::newRow("ondalik") << QByteArray("[Cihaz]\nTur=PCSC\nKartNoBicimi=ondalik\n") << pcsc
                             << "" << int(CardNumberFormat::Decimal) << "";
    QTest::newRow("ondalik-ters") << QByteArray("[Cihaz]\nTur=PCSC\nKartNoBicimi=ondalik-ters\n")
                                  << pcsc << "" << reversed << "";
    QTest::newRow("onaltilik") << QByteArray("[Cihaz]\nTur=PCSC\nKartNoBicimi=onaltilik\n") << pcsc
                               << "" << int(CardNumberFormat::Hex) << "";
    QTest::newRow("KartNoBicimi empty")
        << QByteArray("[Cihaz]\nKartNoBicimi=\n") << network << "" << reversed << "";
    // In rows that expect a refusal, the zeros and the empty reader only fill the columns. Loading
    // throws before they could be compared.
    QTest::newRow("unknown kind") << QByteArray("[Cihaz]\nTur=USB\n") << 0 << "" << 0
                                  << "unknown device kind [Cihaz] Tur=USB";
    QTest::newRow("unknown format")
        << QByteArray("[Cihaz]\nTur=PCSC\nKartNoBicimi=decimal\n") << 0 << "" << 0
        << "unknown card number format [Cihaz] KartNoBicimi=decimal";
    // The bytes C4 B1 are the UTF-8 form of the dotless ı, so the file is valid text and gets as
    // far as the format check. There the correct Turkish spelling is refused, since only the plain
    // ASCII word is known.
    QTest::newRow("format with a Turkish letter")
        << QByteArray("[Cihaz]\nKartNoBicimi=ondal\xC4\xB1k\n") << 0 << "" << 0
        << "unknown card number format";
}

void SettingsTest::deviceKindAndReader()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    // Kept outside the try block because the handler needs it too: a refusal must name the file it
    // is about.
    const QString path = write(content);
    try {
        const Settings settings = Settings::load(path, Settings::Presence::Required);
        // Reaching this line means the file loaded. If the row expected a refusal, the test fails
        // here and prints the message that never came.
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("loaded, expected: ") + error));
        QTEST(int(settings.deviceKind), "kind");
        QTEST(settings.readerName, "reader");
        QTEST(int(settings.cardNumberFormat), "format");
    } catch (const SettingsError &refused) {
        const QString message = QString::fromUtf8(refused.what());
        QVERIFY2(!error.isEmpty(), qPrintable(message));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(message.contains(path), qPrintable(message));
    }
}

namespace {

// Gives the bytes of the text in the chosen encoding. In UTF-16LE, "[" becomes 5B 00, and with bom
// set the bytes FF FE come before it. Without the flag the encoder writes no mark, which lets the
// rows test both forms.
QByteArray encoded(QStringConverter::Encoding encoding, const QString &text, bool bom)
{
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom
                                         : QStringConverter::Flag::Default);
    return encoder(text);
}

} // namespace

// How the file is given and what is in it, against what the station makes of it: the settings,
// or the start refused with a message naming the fault.
void SettingsTest::fileInput_data()
{
    QTest::addColumn<QString>("shape"); // file, missing, folder, unreadable, dangling link
    QTest::addColumn<bool>("required"); // named with --config
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("error"); // part of the message; empty: loads

    const QString sqlite = QStringLiteral("Provider=SQLite;Data Source=/srv/a.db");
    // Four lines, shared by several rows. With the address and the connection both away from their
    // defaults, a loader that silently falls back to defaults cannot pass.
    const QByteArray ini =
        "[Cihaz]\nAdres=10.0.0.7\n[Veritabani]\nBaglanti=" + sqlite.toUtf8() + "\n";
    // Puts more than 200,000 characters on one line. The whole value is compared, so a reader that
    // cuts lines at a fixed length fails.
    const QString longSource = QStringLiteral("Provider=SQLite;Data Source=/srv/") +
                               QString(200'000, QLatin1Char('x')) + QStringLiteral(".db");
    const QString turkish = QStringLiteral("Provider=SQLite;Data Source=/srv/İzmir ığdır şöför.db");

    // This row and the next differ only in required: the same missing file gives the defaults in
    // one and a refusal in the other.
    QTest::newRow("default location missing") << "missing" << false << QByteArray() << "127.0.0.1"
                                              << ""
                                              << "";
    QTest::newRow("--config missing") << "missing" << true << QByteArray() << ""
                                      << ""
                                      << "does not exist";
    QTest::newRow("--config a folder") << "folder" << true << QByteArray() << ""
                                       << ""
                                       << "is a folder";
    // Being optional excuses only a file that is absent. Something else found in its place is
    // still refused.
    QTest::newRow("default location a folder") << "folder" << false << QByteArray() << ""
                                               << ""
                                               << "is a folder";
    QTest::newRow("unreadable") << "unreadable" << true << ini << ""
                                << ""
                                << "cannot be read";
    // A plain existence test follows the link and reports nothing there, as for a missing file.
    // The row demands that the two be told apart, so a broken link does not start the station on
    // defaults.
    QTest::newRow("link to nothing at the default location")
        << "dangling link" << false << QByteArray() << ""
        << ""
        << "cannot be read";
    // An empty file is refused although a missing one may be accepted: with Required or not, a
    // file that says nothing is not the same as no file. The next two rows reach the same refusal
    // with comments only and with a line lacking an equals sign.
    QTest::newRow("empty") << "file" << true << QByteArray() << ""
                           << ""
                           << "holds no section and no setting";
    QTest::newRow("only comments and blanks")
        << "file" << true << QByteArray("; a\n# b\n\n  \n") << ""
        << ""
        << "holds no section and no setting";
    QTest::newRow("no recognisable line") << "file" << true << QByteArray("Adres 10.0.0.7\n") << ""
                                          << ""
                                          << "holds no section and no setting";
    QTest::newRow("UTF-16LE with BOM")
        << "file" << true << encoded(QStringConverter::Utf16LE, QString::fromUtf8(ini), true) << ""
        << ""
        << "is written in UTF-16";
    QTest::newRow("UTF-16BE with BOM")
        << "file" << true << encoded(QStringConverter::Utf16BE, QString::fromUtf8(ini), true) << ""
        << ""
        << "is written in UTF-16";
    // With no mark to recognise, what gives the encoding away is the zero byte that accompanies
    // each ASCII character.
    QTest::newRow("UTF-16LE without BOM")
        << "file" << true << encoded(QStringConverter::Utf16LE, QString::fromUtf8(ini), false) << ""
        << ""
        << "NUL characters";
    QTest::newRow("windows-1254 bytes")
        << "file" << true
        << QByteArray("[Cihaz]\nAdres=10.0.0.7\n[Veritabani]\n"
                      "Baglanti=Provider=SQLite;Data Source=/srv/\xFE\xF0.db\n")
        << ""
        << ""
        << "is not UTF-8 text (line 4)";
    // The replacement works in place, so it is done on a copy of the constant text. The expected
    // values carry no trailing carriage return.
    QTest::newRow("CRLF line ends")
        << "file" << true << QByteArray(ini).replace("\n", "\r\n") << "10.0.0.7" << sqlite << "";
    // If the three bytes of the mark stayed attached to "[Cihaz]", the section would not be
    // recognised and the address would fall back to 127.0.0.1.
    QTest::newRow("UTF-8 BOM") << "file" << true << "\xEF\xBB\xBF" + ini << "10.0.0.7" << sqlite
                               << "";
    QTest::newRow("keys and sections in any case")
        << "file" << true
        << QByteArray("[CIHAZ]\nadres=10.0.0.7\n[veritabani]\nBAGLANTI=" + sqlite.toUtf8() + "\n")
        << "10.0.0.7" << sqlite << "";
    QTest::newRow("a very long line")
        << "file" << true << QByteArray("[Veritabani]\nBaglanti=" + longSource.toUtf8() + "\n")
        << "127.0.0.1" << longSource << "";
    QTest::newRow("non-ASCII value")
        << "file" << true << QByteArray("[Veritabani]\r\nBaglanti=" + turkish.toUtf8() + "\r\n")
        << "127.0.0.1" << turkish << "";
}

void SettingsTest::fileInput()
{
    QFETCH(QString, shape);
    QFETCH(bool, required);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    // Used by the shapes that write() does not make; "missing" simply leaves it uncreated. The
    // prefix keeps these names apart from those of write().
    QString path =
        m_dir.filePath(QStringLiteral("input-") + QString::fromLatin1(QTest::currentDataTag()));
    if (shape == QLatin1String("file")) {
        path = write(content);
    } else if (shape == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (shape == QLatin1String("unreadable")) {
        // Root passes the permission check, so the file would load and the expected refusal would
        // not come.
        if (geteuid() == 0)
            QSKIP("root reads a file whatever its permissions");
        path = write(content, QFileDevice::WriteOwner);
    } else if (shape == QLatin1String("dangling link")) {
        // The target is never created, which is what leaves the link dangling.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("nowhere.ini")), path));
    }

    try {
        const Settings settings = Settings::load(path, required ? Settings::Presence::Required
                                                                : Settings::Presence::MayBeMissing);
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("loaded, expected: ") + error));
        QTEST(settings.deviceAddress, "address");
        QTEST(settings.connectionString, "connection");
    } catch (const SettingsError &refused) {
        const QString message = QString::fromUtf8(refused.what());
        QVERIFY2(!error.isEmpty(), qPrintable(message));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(message.contains(path), qPrintable(message));
    }
}

// Safe for a password: 600, or 640 owned by root and by the group the station runs as (the
// service's 640 root:kapikarti). Every other group or world bit, or another owner, is refused.
void SettingsTest::passwordFileMustBePrivate_data()
{
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("owner"); // self, root or nobody
    QTest::addColumn<QString>("group"); // own (this process's) or other
    QTest::addColumn<bool>("refused");
    // The password is followed by a semicolon and more text, so the value also passes through
    // unquoted. The part before the semicolon is what the messages are searched for.
    const QByteArray password("Provider=PostgreSQL;Password=s3cr;x");
    QTest::newRow("password, 644") << password << 0644 << "self"
                                   << "own" << true;
    // Covers the short keyword pwd and a quoted value with a semicolon inside. The group may read
    // the file, but its owner is not root, so mode 640 is not accepted.
    QTest::newRow("quoted password, 640 owned by the user")
        << QByteArray("Provider=PostgreSQL;pwd=\"a;b\"") << 0640 << "nobody"
        << "own" << true;
    QTest::newRow("password, 600") << password << 0600 << "self"
                                   << "own" << false;
    QTest::newRow("password, 640 root and own group") << password << 0640 << "root"
                                                      << "own" << false;
    QTest::newRow("password, 640 root and another group") << password << 0640 << "root"
                                                          << "other" << true;
    // These three rows each add one kind of access to an otherwise acceptable owner and group: 660
    // lets the group write, 604 lets everyone read, 650 lets the group execute.
    QTest::newRow("password, 660 root and own group") << password << 0660 << "root"
                                                      << "own" << true;
    QTest::newRow("password, 604 root and own group") << password << 0604 << "root"
                                                      << "own" << true;
    QTest::newRow("password, 650 root and own group") << password << 0650 << "root"
                                                      << "own" << true;
    // The mode matters only when there is something to protect: without a password, a file
    // everyone can read is loaded.
    QTest::newRow("no password, 644")
        << QByteArray("Provider=SQLite;Data Source=/x.db") << 0644 << "self"
        << "own" << false;
}

void SettingsTest::passwordFileMustBePrivate()
{
    QFETCH(QByteArray, connection);
    QFETCH(int, mode);
    QFETCH(QString, owner);
    QFETCH(QString, group);
    QFETCH(bool, refused);
    const QString path = write("[Veritabani]\nBaglanti=" + connection + "\n");
    QVERIFY(!path.isEmpty());
    const bool asRoot = ::geteuid() == 0;
    // Only root can give files away. The rows for "self" and "own" still run for an ordinary user,
    // because changing a file to the owner and group it already has is permitted.
    if (!asRoot && (owner != QLatin1String("self") || group != QLatin1String("own")))
        QSKIP("giving a file to another owner or group needs root");
    constexpr uid_t Nobody = 65534;
    const uid_t uid = owner == QLatin1String("root")     ? 0
                      : owner == QLatin1String("nobody") ? Nobody
                                                         : ::geteuid();
    // The other group only has to differ from this process's own. It is passed as a number, so no
    // such group needs to exist on the machine.
    const gid_t gid = group == QLatin1String("own") ? ::getegid() : ::getegid() + 4242;
    QCOMPARE(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    try {
        // The result is dropped because only throwing or not throwing counts here.
        Settings::load(path);
        QVERIFY(!refused);
    } catch (const SettingsError &error) {
        QVERIFY2(refused, error.what());
        const QString message = QString::fromUtf8(error.what());
        QVERIFY(message.contains(path));
        QVERIFY(message.contains(QStringLiteral("chmod 600")));
        QVERIFY(!message.contains(QStringLiteral("s3cr")));
    }
}

// [Cihaz] Anahtar holds the key, [Cihaz] AnahtarDosyasi names a file (beside the settings file
// when relative) that does; both are refused unless only their owner can read them, and no
// message ever holds the key.
void SettingsTest::deviceKey_data()
{
    QTest::addColumn<QByteArray>("cihaz"); // lines of [Cihaz]; KEY stands for the key file
    QTest::addColumn<int>("settingsPermissions");
    QTest::addColumn<int>("keyFilePermissions");
    QTest::addColumn<QString>("error"); // empty: the key is taken
    // These are Qt permission flags, not octal modes as in the password test, so the two kinds of
    // number cannot be exchanged.
    const int privateFile = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const int othersRead = privateFile | int(QFileDevice::ReadOther);
    // Thirty-two equal bytes become 64 hex digits, "42" repeated.
    const QByteArray hex = QByteArray(32, '\x42').toHex();
    QTest::newRow("in the file") << "Anahtar=" + hex << privateFile << privateFile << "";
    QTest::newRow("in the file, readable by others")
        << "Anahtar=" + hex << othersRead << privateFile << "a device key and other users";
    // The settings file may be readable by others here because it only names the key file. The
    // next row turns this round: the private settings file does not make up for an exposed key
    // file.
    QTest::newRow("in a key file")
        << QByteArray("AnahtarDosyasi=KEY") << othersRead << privateFile << "";
    QTest::newRow("key file readable by others")
        << QByteArray("AnahtarDosyasi=KEY") << privateFile << othersRead << "chmod 600";
    // Both places hold the same key, and the file is still refused, so there is no silent
    // precedence between them.
    QTest::newRow("both") << "Anahtar=" + hex + "\nAnahtarDosyasi=KEY" << privateFile << privateFile
                          << "keep one";
    // Sixty-two hex digits are 31 bytes, one short of the minimum.
    QTest::newRow("too short") << "Anahtar=" + hex.left(62) << privateFile << privateFile
                               << "at least 32";
    QTest::newRow("missing key file") << QByteArray("AnahtarDosyasi=nowhere.key") << privateFile
                                      << privateFile << "cannot be read";
}

void SettingsTest::deviceKey()
{
    QFETCH(QByteArray, cihaz);
    QFETCH(int, settingsPermissions);
    QFETCH(int, keyFilePermissions);
    QFETCH(QString, error);
    const QByteArray key(32, '\x42');
    // A key file is made for every row, even those that do not name it. Its name includes the
    // row's tag, so permissions set for one row do not carry over to the next.
    const QString keyFile = QStringLiteral("device-%1.key").arg(QTest::currentDataTag());
    {
        QFile file(m_dir.filePath(keyFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as base64, while the rows with Anahtar use hex. Both must decode to the same 32
        // bytes. Leaving the block closes the file, so the text is on disk before the key is
        // loaded.
        file.write(key.toBase64());
    }
    QFile::setPermissions(m_dir.filePath(keyFile), QFileDevice::Permissions(keyFilePermissions));
    // Only the capital word KEY is replaced, so "nowhere.key" stays as it is and names a file that
    // does not exist. The bare file name is relative and must be found beside the settings file.
    const QString path =
        write("[Cihaz]\n" + QByteArray(cihaz).replace("KEY", keyFile.toUtf8()) + "\n",
              QFileDevice::Permissions(settingsPermissions));
    try {
        // Settings and key are loaded within one try block because either step may refuse: the row
        // does not say which, only what the message contains.
        const std::optional<QByteArray> taken = DeviceKey::load(Settings::load(path));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(taken, std::optional(key));
    } catch (const SettingsError &refusal) {
        const QString message = QString::fromUtf8(refusal.what());
        QVERIFY2(!error.isEmpty() && message.contains(error), qPrintable(message));
        // Hex means the same in capitals, so case is ignored; in base64 case is significant, so
        // the next check is exact.
        QVERIFY(!message.contains(QString::fromLatin1(key.toHex()), Qt::CaseInsensitive));
        QVERIFY(!message.contains(QString::fromLatin1(key.toBase64())));
    }
}

void SettingsTest::machineNumber_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("number"); // -1: none
    QTest::addColumn<bool>("refused");
    // A missing line and an empty value both count as no number rather than as an error.
    QTest::newRow("absent") << QByteArray() << -1 << false;
    QTest::newRow("empty") << QByteArray("MakineNo=\n") << -1 << false;
    QTest::newRow("a number") << QByteArray("MakineNo=7\n") << 7 << false;
    QTest::newRow("with blanks, any case") << QByteArray("MAKINENO= 12 \n") << 12 << false;
    QTest::newRow("a word") << QByteArray("MakineNo=yedi\n") << -1 << true;
    // Must be refused, not cut down to 2. The next row is beyond the range of a 32-bit int and
    // must be refused too, not wrapped round to some other number.
    QTest::newRow("a fraction") << QByteArray("MakineNo=2.5\n") << -1 << true;
    QTest::newRow("too large") << QByteArray("MakineNo=99999999999\n") << -1 << true;
}

void SettingsTest::machineNumber()
{
    QFETCH(QByteArray, line);
    QFETCH(int, number);
    QFETCH(bool, refused);
    try {
        // Parses text directly, so no file is written and "k.ini" serves only as a name. The row's
        // line comes last and therefore falls within [Istasyon].
        const Settings settings = Settings::parse("[Istasyon]\nKodSayfasi=windows-1254\n" + line,
                                                  QStringLiteral("k.ini"));
        QVERIFY(!refused);
        // Turns "no number" into the -1 used by the table, so one comparison serves both kinds of
        // row.
        QCOMPARE(settings.machineNo.value_or(-1), number);
    } catch (const SettingsError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(refused, qPrintable(message));
        // The message must name the key and say in Turkish that a whole number is wanted.
        QVERIFY2(message.contains(QStringLiteral("MakineNo")) &&
                     message.contains(QStringLiteral("tam sayı")),
                 qPrintable(message));
    }
}

// Supplies main() and runs the slots. The moc output included after it is needed because a class
// with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
