// SPDX-License-Identifier: GPL-3.0-or-later
// Card numbers of the UIDs a PC/SC reader reports, and the fault of one too long, said once.
#include "PcscCardNumbers.h"

#include <QTest>

// Turns UIDs written in hexadecimal into card numbers and checks both the number and the fault
// line given for each. A row's UIDs go in turn through one PcscCardNumbers object, because the
// rule that a fault is said once rests on what that object remembers. A UID with no number is
// written "-", while fault lines are gathered in a separate list, so a repeated long UID adds a
// "-" but no second line.
class PcscCardNumbersTest : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
};

void PcscCardNumbersTest::numbers_data()
{
    QTest::addColumn<int>("format");             // CardNumberFormat
    QTest::addColumn<QList<QByteArray>>("uids"); // hexadecimal, read in this order
    QTest::addColumn<QStringList>("numbers");    // "-": none
    QTest::addColumn<QStringList>("faults");

    const QByteArray tooLong("0102030405060708090A");
    const QString fault = QStringLiteral(
        "***** Kart numarası 20 karakterden uzun, kayıt yapılmadı: UID 0102030405060708090A "
        "(ondalik-ters) *****");
    // The bytes are taken last first: 04A1B2C3 is read as C3B2A104, which is 3283263748 in
    // decimal.
    QTest::newRow("4 bytes, twice")
        << int(CardNumberFormat::DecimalReversed) << QList<QByteArray>{"04A1B2C3", "04A1B2C3"}
        << QStringList{"3283263748", "3283263748"} << QStringList{};
    QTest::newRow("too long: said once, never cut")
        << int(CardNumberFormat::DecimalReversed) << QList<QByteArray>{tooLong, "04A1B2C3", tooLong}
        << QStringList{"-", "3283263748", "-"} << QStringList{fault};
    // Ten bytes make exactly 20 hexadecimal digits, the longest number allowed. The same UID needs
    // 22 digits in plain decimal.
    QTest::newRow("10 bytes fit in hexadecimal")
        << int(CardNumberFormat::Hex) << QList<QByteArray>{tooLong}
        << QStringList{"0102030405060708090A"} << QStringList{};
    // The first UID comes back after the second and stays silent, so remembering only the latest
    // faulty UID would not be enough.
    QTest::newRow("two cards too long: each said once")
        << int(CardNumberFormat::Decimal)
        << QList<QByteArray>{tooLong, "FFFFFFFFFFFFFFFFFF", tooLong} << QStringList{"-", "-", "-"}
        << QStringList{
               "***** Kart numarası 20 karakterden uzun, kayıt yapılmadı: UID "
               "0102030405060708090A (ondalik) *****",
               "***** Kart numarası 20 karakterden uzun, kayıt yapılmadı: UID FFFFFFFFFFFFFFFFFF "
               "(ondalik) *****"};
}

void PcscCardNumbersTest::numbers()
{
    QFETCH(int, format);
    QFETCH(QList<QByteArray>, uids);
    PcscCardNumbers cardNumbers{CardNumberFormat(format)};
    QStringList numbers;
    QStringList faults;
    for (const QByteArray &uid : uids) {
        const PcscCardNumbers::Number number = cardNumbers.numberOf(QByteArray::fromHex(uid));
        numbers.append(number.text.value_or(QStringLiteral("-")));
        if (number.faultLine)
            faults.append(*number.faultLine);
    }
    QTEST(numbers, "numbers");
    QTEST(faults, "faults");
}

QTEST_APPLESS_MAIN(PcscCardNumbersTest)
#include "tst_pcsccardnumbers.moc"
