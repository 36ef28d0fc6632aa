// Reading the settings file as people write it by hand.
#include "Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsValues_data();
    void readsValues();
    void missingFileKeepsDefaults();
    void exampleFileStatesEveryKeyAndTheDefaults();
    void passwordFileMustBePrivate_data();
    void passwordFileMustBePrivate();

private:
    QString write(const QByteArray &content,
                  QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner);
    QTemporaryDir m_dir;
};

QString SettingsTest::write(const QByteArray &content, QFileDevice::Permissions permissions)
{
    // One file per case: QSettings keeps what it read of a path while the file's size and time
    // stay the same, and two cases may write equally long files within one second.
    const QString path =
        m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                       QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    file.close();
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

    QTest::newRow("plain connection string with ; and ,")
        << QByteArray("[Cihaz]\nAdres=10.0.0.7\nPort=4371\n[Veritabani]\n"
                      "Baglanti=Provider=SQLite;Data Source=/srv/a,b.db\n")
        << "10.0.0.7"
        << "4371"
        << "Provider=SQLite;Data Source=/srv/a,b.db"
        << "windows-1254";
    QTest::newRow("quoted, with escapes")
        << QByteArray("[Veritabani]\nBaglanti=\"Provider=SQLite;Data Source=C:\\\\x\\\"y.db\"\n")
        << "127.0.0.1"
        << "4370"
        << "Provider=SQLite;Data Source=C:\\x\"y.db"
        << "windows-1254";
    QTest::newRow("comments, blanks and a Turkish value")
        << QByteArray("; yorum\n# yorum\n\n[Istasyon]\n  KodSayfasi = iso-8859-9  \n"
                      "[Veritabani]\nBaglanti=Provider=SQLite;Data Source=/srv/şöför.db\n")
        << "127.0.0.1"
        << "4370"
        << "Provider=SQLite;Data Source=/srv/şöför.db"
        << "iso-8859-9";
    QTest::newRow("port text kept as written") << QByteArray("[Cihaz]\nPort=abc\n") << "127.0.0.1"
                                               << "abc"
                                               << ""
                                               << "windows-1254";
}

void SettingsTest::readsValues()
{
    QFETCH(QByteArray, content);
    const Settings settings = Settings::load(write(content));
    QTEST(settings.deviceAddress, "address");
    QTEST(settings.devicePort, "port");
    QTEST(settings.connectionString, "connection");
    QTEST(settings.codePage, "codePage");
}

void SettingsTest::missingFileKeepsDefaults()
{
    const Settings settings = Settings::load(m_dir.filePath(QStringLiteral("none.ini")));
    QCOMPARE(settings.deviceAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.devicePort, QStringLiteral("4370"));
    QVERIFY(settings.connectionString.isEmpty());
}

// The example installed for administrators (dist/kapikarti.ini) names every key the station
// reads and, as shipped, leaves the station as it is without a file.
void SettingsTest::exampleFileStatesEveryKeyAndTheDefaults()
{
    const QString example = QFINDTESTDATA("../../dist/kapikarti.ini");
    QVERIFY2(!example.isEmpty(), "dist/kapikarti.ini not found");
    const QSettings keys(example, QSettings::IniFormat);
    for (const char *key : {"Cihaz/Adres", "Cihaz/Port", "Cihaz/OtomatikBaglan",
                            "Veritabani/Baglanti", "Istasyon/KodSayfasi", "Istasyon/Gunluk"})
        QVERIFY2(keys.contains(QLatin1String(key)), key);

    const Settings settings = Settings::load(example);
    const Settings defaults;
    QCOMPARE(settings.deviceAddress, defaults.deviceAddress);
    QCOMPARE(settings.devicePort, defaults.devicePort);
    QCOMPARE(settings.autoConnect, defaults.autoConnect);
    QCOMPARE(settings.connectionString, defaults.connectionString);
    QCOMPARE(settings.codePage, defaults.codePage);
    QCOMPARE(settings.journalPath, defaults.journalPath);
}

void SettingsTest::passwordFileMustBePrivate_data()
{
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("refused");
    const int privateFile = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const int readable = privateFile | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QTest::newRow("password, readable")
        << QByteArray("Provider=PostgreSQL;Password=s3cr;x") << readable << true;
    QTest::newRow("quoted password, group readable")
        << QByteArray("Provider=PostgreSQL;pwd=\"a;b\"")
        << (privateFile | int(QFileDevice::ReadGroup)) << true;
    QTest::newRow("password, private")
        << QByteArray("Provider=PostgreSQL;Password=s3cr") << privateFile << false;
    QTest::newRow("no password, readable")
        << QByteArray("Provider=SQLite;Data Source=/x.db") << readable << false;
}

void SettingsTest::passwordFileMustBePrivate()
{
    QFETCH(QByteArray, connection);
    QFETCH(int, permissions);
    QFETCH(bool, refused);
    const QString path =
        write("[Veritabani]\nBaglanti=" + connection + "\n", QFileDevice::Permissions(permissions));
    try {
        Settings::load(path);
        QVERIFY(!refused);
    } catch (const SettingsError &error) {
        QVERIFY(refused);
        const QString message = QString::fromUtf8(error.what());
        QVERIFY(message.contains(path));
        QVERIFY(message.contains(QStringLiteral("chmod 600")));
        QVERIFY(!message.contains(QStringLiteral("s3cr")));
    }
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
