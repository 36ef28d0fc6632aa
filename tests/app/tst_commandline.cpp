// SPDX-License-Identifier: GPL-3.0-or-later
// Both programs answer --help, --version, a wrong option and (the station) settings it cannot
// use before they need a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
};

void CommandLineTest::answersWithoutADisplay_data()
{
    QTest::addColumn<QString>("programVariable");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("standardError");
    for (const char *variable : {"KAPIKARTI_STATION", "KAPIKARTI_SIMULATOR"}) {
        const QString program = QString::fromLatin1(variable);
        const QString name = program == QLatin1String("KAPIKARTI_STATION")
                                 ? QStringLiteral("kapikarti")
                                 : QStringLiteral("kapikarti-cihaz");
        const QString option = program == QLatin1String("KAPIKARTI_STATION")
                                   ? QStringLiteral("--config <file>")
                                   : QStringLiteral("--listen <ADDR:PORT>");
        QTest::addRow("%s --help", qPrintable(name))
            << program << QStringList{QStringLiteral("--help")} << 0 << option << QString();
        QTest::addRow("%s --version", qPrintable(name))
            << program << QStringList{QStringLiteral("--version")} << 0
            << name + QStringLiteral(" " KAPIKARTI_VERSION "\n") << QString();
        QTest::addRow("%s unknown option", qPrintable(name))
            << program << QStringList{QStringLiteral("--bogus")} << 2 << QString()
            << QStringLiteral("Unknown option 'bogus'");
        // Neither program takes Qt's own options on its command line worth a --help-all.
        QTest::addRow("%s --help-all", qPrintable(name))
            << program << QStringList{QStringLiteral("--help-all")} << 2 << QString()
            << QStringLiteral("Unknown option 'help-all'");
    }
    // Settings it cannot use are said before a display would be needed (exit 1 in the window,
    // EX_CONFIG 78 as a service, which its unit does not restart on).
    const QString missing = QStringLiteral("/no/such/kapikarti.ini");
    const QString message =
        QStringLiteral("Ayar dosyası %1 yok; dosya adını düzeltin").arg(missing);
    QTest::addRow("kapikarti --config missing")
        << "KAPIKARTI_STATION" << QStringList{QStringLiteral("--config"), missing} << 1 << QString()
        << message;
    QTest::addRow("kapikarti --service --config missing")
        << "KAPIKARTI_STATION"
        << QStringList{QStringLiteral("--service"), QStringLiteral("--config"), missing} << 78
        << QString() << message;
}

void CommandLineTest::answersWithoutADisplay()
{
    QFETCH(QString, programVariable);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);
    const QString program = qEnvironmentVariable(qPrintable(programVariable));
    QVERIFY2(!program.isEmpty(), qPrintable(programVariable + QStringLiteral(" is not set")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    if (exitCode == 0) {
        QVERIFY2(out.contains(standardOutput), qPrintable(out));
        QVERIFY2(err.isEmpty(), qPrintable(err));
    } else {
        // A wrong command line: the usage goes with the error, to standard error; nothing to
        // standard output.
        QVERIFY2(err.contains(standardError), qPrintable(err));
        QCOMPARE(err.contains(QStringLiteral("Usage:")), exitCode == 2);
        QVERIFY2(out.isEmpty(), qPrintable(out));
    }
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
