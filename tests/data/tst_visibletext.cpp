// SPDX-License-Identifier: GPL-3.0-or-later
// Names hold nothing that cannot be seen, whatever the code page: controls and separators become
// spaces, format characters (bidi overrides, zero-width spaces, byte order marks) vanish, and
// what is left stays so through the code page.
#include "CodePage.h"

#include <QTest>

class VisibleTextTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { CodePage::setName(QString::fromLatin1(CodePage::DefaultName)); }
    void invisibleCharactersBecomeNothingOrASpace_data();
    void invisibleCharactersBecomeNothingOrASpace();
};

void VisibleTextTest::invisibleCharactersBecomeNothingOrASpace_data()
{
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("visible");
    const QList<std::pair<QString, QString>> names{
        {QStringLiteral("\u202EzamlıY eşyA"), QStringLiteral("zamlıY eşyA")},
        {QStringLiteral("Ay\u200Bşe\u200C\u200D Yılmaz"), QStringLiteral("Ayşe Yılmaz")},
        {QStringLiteral("\uFEFFAyşe\u2066\u2069"), QStringLiteral("Ayşe")},
        {QStringLiteral("Ayşe\u2028Yılmaz\u2029"), QStringLiteral("Ayşe Yılmaz ")},
        {QStringLiteral("Ay\u00ADşe\u061C\u200E\u200F"), QStringLiteral("Ayşe")},
        {QStringLiteral("Ayşe\tYılmaz\u0085"), QStringLiteral("Ayşe Yılmaz ")},
        // A format character outside the basic plane (a language tag), as a surrogate pair.
        {QStringLiteral("Ayşe") + QString::fromUcs4(U"\U000E0001\U000E0074"),
         QStringLiteral("Ayşe")},
        {QStringLiteral("Ayşe Yılmaz"), QStringLiteral("Ayşe Yılmaz")},
    };
    for (const char *codePage : {"windows-1254", "windows-1255", "windows-1256", "UTF-8"}) {
        int row = 0;
        for (const auto &[name, visible] : names)
            QTest::addRow("%s %d", codePage, ++row)
                << QString::fromLatin1(codePage) << name << visible;
    }
}

void VisibleTextTest::invisibleCharactersBecomeNothingOrASpace()
{
    QFETCH(QString, codePage);
    QFETCH(QString, name);
    QFETCH(QString, visible);
    CodePage::setName(codePage);
    const QString made = CodePage::visibleText(name);
    QCOMPARE(made, visible);
    // Stored in the code page and read back, it stays free of anything invisible.
    const QString stored = CodePage::decode(CodePage::encode(made));
    QCOMPARE(CodePage::visibleText(stored), stored);
}

QTEST_GUILESS_MAIN(VisibleTextTest)
#include "tst_visibletext.moc"
