// SPDX-License-Identifier: GPL-3.0-or-later
// A card's UID as the reader gives it, against the card number text of each format.
#include "CardUid.h"

#include <QTest>

// Turns UID bytes into card number text in three formats and checks the format names used to
// choose among them. The UIDs stand in the table as hexadecimal text, are decoded to bytes in the
// test and go to cardNumberOfUid, which gives no value when the number can't be made. The names go
// through cardNumberFormatNamed and, when known, back through cardNumberFormatName. Neither test
// keeps any state between rows.
Q_DECLARE_METATYPE(CardNumberFormat)

class CardUidTest : public QObject
{
    Q_OBJECT

private slots:
    void numberOfUid_data();
    void numberOfUid();
    void formatNames_data();
    void formatNames();
};

void CardUidTest::numberOfUid_data()
{
    QTest::addColumn<QByteArray>("uid"); // hexadecimal, in the reader's order
    QTest::addColumn<CardNumberFormat>("format");
    QTest::addColumn<QString>("number"); // empty: no number

    constexpr auto dec = CardNumberFormat::Decimal;
    constexpr auto rev = CardNumberFormat::DecimalReversed;
    constexpr auto hex = CardNumberFormat::Hex;
    // The first byte is the most significant one: 0x04A1B2C3 is 77705923. Reversed, the same bytes
    // read 0xC3B2A104, which is 3283263748.
    QTest::newRow("4 bytes, decimal") << QByteArray("04A1B2C3") << dec << "77705923";
    QTest::newRow("4 bytes, reversed") << QByteArray("04A1B2C3") << rev << "3283263748";
    QTest::newRow("4 bytes, hexadecimal") << QByteArray("04a1b2c3") << hex << "04A1B2C3";
    QTest::newRow("largest 4 bytes") << QByteArray("FFFFFFFF") << rev << "4294967295";
    // In decimal the leading zeros go: 0x00000100 is 256, and reversed it is 0x00010000, or 65536.
    // The hexadecimal form keeps two digits for each byte.
    QTest::newRow("leading zero bytes, decimal") << QByteArray("00000100") << dec << "256";
    QTest::newRow("leading zero bytes, reversed") << QByteArray("00000100") << rev << "65536";
    QTest::newRow("leading zero bytes, hexadecimal") << QByteArray("00000100") << hex << "00000100";
    // A UID of zero bytes is a number, "0", unlike an empty UID, which gives none.
    QTest::newRow("all zero") << QByteArray("00000000") << dec << "0";
    QTest::newRow("7 bytes, decimal") << QByteArray("04112233445566") << dec << "1144738493519206";
    QTest::newRow("7 bytes, reversed")
        << QByteArray("04112233445566") << rev << "28804199028494596";
    QTest::newRow("8 bytes: 20 digits fit")
        << QByteArray("FFFFFFFFFFFFFFFF") << dec << "18446744073709551615";
    // This is 2 to the power of 64, one more than a 64-bit integer can hold, so the conversion
    // can't go through one. It still has 20 digits and is accepted.
    QTest::newRow("9 bytes, 20 digits fit")
        << QByteArray("010000000000000000") << dec << "18446744073709551616";
    QTest::newRow("9 bytes, reversed to 1") << QByteArray("010000000000000000") << rev << "1";
    // The length of the text decides, not the count of bytes: nine bytes of FF make 22 digits and
    // are refused, while the nine bytes above fit.
    QTest::newRow("9 bytes, 22 digits do not fit") << QByteArray("FFFFFFFFFFFFFFFFFF") << dec << "";
    // Ten bytes are 20 hexadecimal digits, which just fits; eleven bytes make 22 and are refused.
    QTest::newRow("10 bytes, hexadecimal fits")
        << QByteArray("0102030405060708090A") << hex << "0102030405060708090A";
    QTest::newRow("10 bytes, decimal does not fit")
        << QByteArray("0102030405060708090A") << dec << "";
    QTest::newRow("10 bytes, reversed does not fit")
        << QByteArray("0102030405060708090A") << rev << "";
    QTest::newRow("11 bytes, hexadecimal does not fit")
        << QByteArray("0102030405060708090A0B") << hex << "";
    QTest::newRow("empty") << QByteArray() << dec << "";
    QTest::newRow("empty, hexadecimal") << QByteArray() << hex << "";
}

void CardUidTest::numberOfUid()
{
    QFETCH(QByteArray, uid);
    QFETCH(CardNumberFormat, format);
    QFETCH(QString, number);
    const std::optional<QString> made = cardNumberOfUid(QByteArray::fromHex(uid), format);
    // An empty expected text means that no number may come back at all; a returned empty string
    // would fail here too.
    if (number.isEmpty()) {
        QVERIFY2(!made, qPrintable(made.value_or(QString())));
        return;
    }
    QVERIFY(made);
    QCOMPARE(*made, number);
    // Ties the results to the shared length limit, so lowering the constant without changing the
    // conversion shows up here.
    QVERIFY(made->size() <= MaxCardNumberLength);
}

void CardUidTest::formatNames_data()
{
    QTest::addColumn<QString>("name");
    // Held as int so that -1 can stand for a name that isn't known.
    QTest::addColumn<int>("format"); // -1: not a format

    QTest::newRow("ondalik") << "ondalik" << int(CardNumberFormat::Decimal);
    QTest::newRow("ondalik-ters") << "ondalik-ters" << int(CardNumberFormat::DecimalReversed);
    QTest::newRow("onaltilik") << "onaltilik" << int(CardNumberFormat::Hex);
    QTest::newRow("case and blanks") << "  Ondalik-Ters " << int(CardNumberFormat::DecimalReversed);
    // Only the plain i is accepted; a name written with the Turkish ı is unknown.
    QTest::newRow("Turkish dotless i") << QString::fromUtf8("ondalık") << -1;
    QTest::newRow("English") << "decimal" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("ters alone") << "ters" << -1;
}

void CardUidTest::formatNames()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const std::optional<CardNumberFormat> named = cardNumberFormatNamed(name);
    QCOMPARE(named ? int(*named) : -1, format);
    // QString::toLower doesn't follow the locale, so the way back gives the plain lower-case name
    // without blanks: "  Ondalik-Ters " has to return as "ondalik-ters".
    if (named)
        QCOMPARE(cardNumberFormatName(*named), name.trimmed().toLower());
}

// Needs no application object, since only plain functions are called.
QTEST_APPLESS_MAIN(CardUidTest)
#include "tst_carduid.moc"
