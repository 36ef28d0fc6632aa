// SPDX-License-Identifier: GPL-3.0-or-later
#include "Messages.h"
#include "PayloadWriter.h"

#include <QTest>

using namespace DeviceProtocol;

namespace {

// Decodes payload as the named message; the decoder's error, or empty when it was accepted.
QString decodeError(const QString &message, const QByteArray &payload)
{
    // Callers read an empty result as accepted, so success is taken from the decoder's optional
    // and never from the error text alone.
    QString error;
    bool ok = false;
    if (message == QLatin1String("Hello"))
        ok = decodeHello(payload, &error).has_value();
    else if (message == QLatin1String("HelloReply"))
        ok = decodeHelloReply(payload, &error).has_value();
    else if (message == QLatin1String("ReadRTLog"))
        ok = decodeReadRTLogRequest(payload, &error).has_value();
    else if (message == QLatin1String("RTLogReply"))
        ok = decodeRTLogReply(payload, &error).has_value();
    else if (message == QLatin1String("EnableDevice"))
        ok = decodeEnableDeviceRequest(payload, &error).has_value();
    else if (message == QLatin1String("ReadUsers"))
        ok = decodeReadUsersRequest(payload, &error).has_value();
    else if (message == QLatin1String("UsersReply"))
        ok = decodeUsersPage(payload, &error).has_value();
    else if (message == QLatin1String("ReadClock"))
        ok = decodeReadClockRequest(payload, &error).has_value();
    else if (message == QLatin1String("ClockReply"))
        ok = decodeClockReply(payload, &error).has_value();
    else if (message == QLatin1String("SetClock"))
        ok = decodeSetClockRequest(payload, &error).has_value();
    else if (message == QLatin1String("Error"))
        ok = decodeErrorReply(payload, &error).has_value();
    else if (message == QLatin1String("ReadStoredPunches"))
        ok = decodeReadStoredPunchesRequest(payload, &error).has_value();
    else if (message == QLatin1String("StoredPunchesReply"))
        ok = decodeStoredPunchesPage(payload, &error).has_value();
    else
        qFatal("no decoder for %s", qPrintable(message));
    // An error text left behind by a decoder that accepted the payload is dropped here.
    if (ok)
        return {};
    // A refusal without a text must not come back empty, or it would count as accepted.
    return error.isEmpty() ? QStringLiteral("rejected without a reason") : error;
}

// Raw payloads, field by field, so that a test can break any one of them.
struct Raw
{
    // Each call appends one field and returns the object, so a payload reads as a chain in wire
    // order. Nothing is checked, which is what lets a test write wrong counts, flags and lengths.
    PayloadWriter writer;
    Raw &u8(quint8 v) { return writer.u8(v), *this; }
    Raw &u16(quint16 v) { return writer.u16(v), *this; }
    Raw &u32(quint32 v) { return writer.u32(v), *this; }
    Raw &u64(quint64 v) { return writer.u64(v), *this; }
    Raw &bytes(const QByteArray &v) { return writer.bytes(v), *this; }
    // A text with a length byte that may lie.
    Raw &text(const QByteArray &utf8, int length = -1)
    {
        // A negative length means the true size. text("st", 40) writes a length byte of 40 and
        // then two bytes, so a reader runs past the end. The cast keeps the low eight bits, so the
        // helper is good for texts of up to 255 bytes.
        writer.u8(quint8(length < 0 ? utf8.size() : length));
        writer.bytes(utf8);
        return *this;
    }
    // Lets a Raw be passed where a QByteArray is expected. The stream operator of a test row takes
    // its argument's own type, so a lone Raw there is wrapped in QByteArray(...) to match the
    // payload column.
    operator QByteArray() const { return writer.data(); }
};

// One event on the wire: id, time, kind, a length byte and the data, 8 + 8 + 1 + 1 + 4 = 22 bytes
// with the default data. Four 0xFF bytes are card number -1. The length byte always fits the data,
// so a row with wrong data tests the size rule and not a cut-off payload.
Raw rawEvent(quint64 id, quint8 kind = 1, QByteArray data = QByteArray("\xff\xff\xff\xff", 4))
{
    Raw raw;
    raw.u64(id).u64(1700000000000).u8(kind).u8(quint8(data.size())).bytes(data);
    return raw;
}

// One user record that is valid by default: the defaults take 4 + 1 + 1 + (1 + 3) + (1 + 3) = 14
// bytes. The byte before enabled stays 0. The length bytes are always true here, so a row with a
// false one builds its record by hand.
Raw user(quint32 enroll, const QByteArray &name = "Ali", const QByteArray &card = "123",
         quint8 enabled = 1)
{
    Raw raw;
    raw.u32(enroll).u8(0).u8(enabled).text(name).text(card);
    return raw;
}

// Needed for the first plus of a row, where both sides are Raw. Its result is a QByteArray, so a
// further plus uses that class's own operator.
QByteArray operator+(const Raw &a, const Raw &b)
{
    return QByteArray(a) + QByteArray(b);
}

// Ids run from 1 upwards because the decoder wants them rising, so the count is the only thing on
// trial. 1000 events make 2 + 1000 * 22 = 22002 bytes.
QByteArray manyEvents(int count)
{
    QByteArray payload = Raw().u16(quint16(count));
    for (int id = 1; id <= count; ++id)
        payload += QByteArray(rawEvent(quint64(id)));
    return payload;
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT
private slots:
    void decodeChecksFields_data();
    void decodeChecksFields();
    void roundTrip();
    void invalidUtf8BecomesReplacement();
    void controlCharactersInNamesBecomeSpaces_data();
    void controlCharactersInNamesBecomeSpaces();
    void unknownEventKindIsKept();
    void longTextIsCutAtCharacterBoundary();
    void cardText_data();
    void cardText();
};

// Each message gets payloads that pass and payloads with one thing wrong. The error column holds a
// part of the message, enough to show that the intended check refused the payload and not another
// one.
void TestMessages::decodeChecksFields_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("Hello") << "Hello" << QByteArray(Raw().u16(1).text("st")) << QString();
    QTest::newRow("Hello short version") << "Hello" << QByteArray("\0", 1) << "version needs 2";
    // The length byte claims 40 while 2 bytes remain; the decoder has to compare the two before it
    // reads the text.
    QTest::newRow("Hello name past the end") << "Hello" << QByteArray(Raw().u16(1).text("st", 40))
                                             << "station name needs 40 bytes, 2 left";
    // A payload must be used up to its last byte, so a surplus is an error and is not ignored.
    QTest::newRow("Hello extra byte")
        << "Hello" << QByteArray(Raw().u16(1).text("st").u8(0)) << "1 bytes left over";
    // For a version other than 1 the rest is not parsed. Read with the layout of version 1, the
    // 'a' would be a length of 97 with 7 bytes left, and the message would fail before its version
    // could be looked at.
    QTest::newRow("Hello of another version keeps its own layout")
        << "Hello" << QByteArray(Raw().u16(2).bytes("anything")) << QString();
    QTest::newRow("HelloReply") << "HelloReply" << QByteArray(Raw().u16(1).u64(9).text("dev"))
                                << QString();
    QTest::newRow("HelloReply short queue id")
        << "HelloReply" << QByteArray(Raw().u16(1).u32(9)) << "queue id needs 8 bytes, 4 left";

    QTest::newRow("ReadRTLog") << "ReadRTLog" << QByteArray(Raw().u32(0).u64(5)) << QString();
    QTest::newRow("ReadRTLog short")
        << "ReadRTLog" << QByteArray(Raw().u32(0).u32(5)) << "delivered event id needs 8 bytes";

    QTest::newRow("RTLogReply empty") << "RTLogReply" << QByteArray(Raw().u16(0)) << QString();
    QTest::newRow("RTLogReply two events")
        << "RTLogReply" << Raw().u16(2) + rawEvent(1) + rawEvent(2) << QString();
    // Events are numbered from 1 in the messages, so the missing one is event 2.
    QTest::newRow("RTLogReply fewer events than counted")
        << "RTLogReply" << Raw().u16(2) + rawEvent(1) << "event 2 id needs 8 bytes, 0 left";
    // Kind 1 takes exactly four bytes of data. unknownEventKindIsKept() shows that another kind
    // may have a different size.
    QTest::newRow("RTLogReply card data too short")
        << "RTLogReply" << Raw().u16(1) + rawEvent(1, 1, "abc")
        << "event 1 card data of 3 bytes, expected 4";
    // The rule is strictly rising: an equal id is refused as well as a lower one.
    QTest::newRow("RTLogReply ids not rising")
        << "RTLogReply" << Raw().u16(2) + rawEvent(5) + rawEvent(5)
        << "event 2 id 5 does not follow 5";
    // Only one event follows, yet the error names the count, so the cap is checked before any
    // event is read.
    QTest::newRow("RTLogReply over the event cap")
        << "RTLogReply" << Raw().u16(1001) + rawEvent(1) << "1001 events in one reply";
    // The cap is inclusive: 1000 events pass, 1001 do not.
    QTest::newRow("RTLogReply at the event cap") << "RTLogReply" << manyEvents(1000) << QString();
    QTest::newRow("RTLogReply extra byte")
        << "RTLogReply" << Raw().u16(1) + rawEvent(1) + Raw().u8(0) << "1 bytes left over";

    QTest::newRow("EnableDevice") << "EnableDevice" << QByteArray(Raw().u32(0).u8(1)) << QString();
    QTest::newRow("EnableDevice flag not boolean")
        << "EnableDevice" << QByteArray(Raw().u32(0).u8(2)) << "flag is 2, expected 0 or 1";

    QTest::newRow("ReadClock") << "ReadClock" << QByteArray(Raw().u32(0)) << QString();
    QTest::newRow("ClockReply") << "ClockReply" << QByteArray(Raw().u64(1700000000000))
                                << QString();
    QTest::newRow("ClockReply short") << "ClockReply" << QByteArray(Raw().u32(7)) << "time";
    QTest::newRow("SetClock") << "SetClock" << QByteArray(Raw().u32(0).u64(1700000000000))
                              << QString();
    QTest::newRow("SetClock extra byte")
        << "SetClock" << QByteArray(Raw().u32(0).u64(1).u8(0)) << "1 bytes left over";

    QTest::newRow("ReadUsers") << "ReadUsers" << QByteArray(Raw().u32(0).u32(0).u16(1000))
                               << QString();
    // A page of 0 users could never bring a caller further through the list, so it is refused as a
    // request.
    QTest::newRow("ReadUsers page size 0")
        << "ReadUsers" << QByteArray(Raw().u32(0).u32(0).u16(0)) << "page size is 0";

    // The layout is the more flag, a 16-bit count, then the records. The second user shows that an
    // empty name and an empty card are both valid.
    QTest::newRow("UsersReply") << "UsersReply" << Raw().u8(1).u16(2) + user(1) + user(2, "", "")
                                << QString();
    QTest::newRow("UsersReply over the page cap")
        << "UsersReply" << Raw().u8(0).u16(1001) + user(1) << "1001 users in one reply";
    // Built field by field because user() cannot write a false length: 200 is claimed and the 3
    // bytes of the name are left.
    QTest::newRow("UsersReply name past the end")
        << "UsersReply" << QByteArray(Raw().u8(0).u16(1).u32(1).u8(0).u8(1).text("Ali", 200))
        << "user 1 name needs 200 bytes, 3 left";
    QTest::newRow("UsersReply card not digits")
        << "UsersReply" << Raw().u8(0).u16(1) + user(1, "Ali", "12a")
        << "user 1 card \"12a\" is not a card number";
    // 4294967296 is 2 to the power of 32, the first value that no longer fits.
    QTest::newRow("UsersReply card beyond 32 bits")
        << "UsersReply" << Raw().u8(0).u16(1) + user(1, "Ali", "4294967296")
        << "is not a card number";
    QTest::newRow("UsersReply enrol number 0")
        << "UsersReply" << Raw().u8(0).u16(1) + user(0) << "user 1 enrol number 0 out of range";
    // The same strict order as for event ids, here on the enrol numbers within one page.
    QTest::newRow("UsersReply enrol numbers not rising")
        << "UsersReply" << Raw().u8(0).u16(2) + user(4) + user(3)
        << "user 2 enrol number 3 does not follow 4";
    QTest::newRow("UsersReply enabled not boolean")
        << "UsersReply" << Raw().u8(0).u16(1) + user(1, "Ali", "1", 7) << "user 1 enabled is 7";
    QTest::newRow("UsersReply more not boolean")
        << "UsersReply" << QByteArray(Raw().u8(3).u16(0)) << "more is 3";

    QTest::newRow("ReadStoredPunches")
        << "ReadStoredPunches" << QByteArray(Raw().u32(0).u64(7).u16(1000)) << QString();
    QTest::newRow("ReadStoredPunches page size 0")
        << "ReadStoredPunches" << QByteArray(Raw().u32(0).u64(7).u16(0)) << "page size is 0";
    // The second number, 8, is the highest position the page may name. The punches at 4 and 8 show
    // that gaps are allowed and that the last position itself is still in range. Each punch is a
    // position, a time and a card, 8 + 8 + 4 bytes.
    QTest::newRow("StoredPunchesReply") << "StoredPunchesReply"
                                        << QByteArray(Raw()
                                                          .u64(9)
                                                          .u64(8)
                                                          .u8(1)
                                                          .u16(2)
                                                          .u64(4)
                                                          .u64(1700000000000)
                                                          .u32(5)
                                                          .u64(8)
                                                          .u64(1700000000001)
                                                          .u32(6))
                                        << QString();
    QTest::newRow("StoredPunchesReply positions not rising")
        << "StoredPunchesReply"
        << QByteArray(Raw().u64(9).u64(8).u8(0).u16(2).u64(4).u64(1).u32(5).u64(4).u64(2).u32(6))
        << "punch 2 position 4 out of order";
    // Position 4 lies beyond the last one, 3. The wording is the same as for positions that do not
    // rise, so the numbers in the row tell the two cases apart.
    QTest::newRow("StoredPunchesReply position beyond the last")
        << "StoredPunchesReply" << QByteArray(Raw().u64(9).u64(3).u8(0).u16(1).u64(4).u64(1).u32(5))
        << "punch 1 position 4 out of order";
    // No punch follows at all, so here too the cap has to be applied before the first record is
    // read.
    QTest::newRow("StoredPunchesReply over the page cap")
        << "StoredPunchesReply" << QByteArray(Raw().u64(9).u64(3).u8(0).u16(1001))
        << "1001 punches in one page";
    // The text of an Error has a 16-bit length, unlike the one-byte length of the other texts, so
    // it is written with u16() and bytes() instead of text().
    QTest::newRow("Error") << "Error" << QByteArray(Raw().u16(5).u16(4).bytes("busy")) << QString();
    QTest::newRow("Error message past the end")
        << "Error" << QByteArray(Raw().u16(5).u16(400).bytes("busy")) << "message needs 400 bytes";
}

void TestMessages::decodeChecksFields()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);

    const QString actual = decodeError(message, payload);
    // An expected acceptance needs its own branch, because contains() is true for an empty text
    // whatever the decoder said.
    if (error.isEmpty())
        QVERIFY2(actual.isEmpty(), qPrintable(actual));
    else
        QVERIFY2(actual.contains(error), qPrintable(actual));
}

// Goes through the real encoders, where the rows above use bytes written by hand. A mistake shared
// by encoder and decoder would pass here and be caught there. The decoders are given no error
// string, which they have to put up with.
void TestMessages::roundTrip()
{
    // Every byte of the queue id differs and its top bit is set, so a swapped byte order, a lost
    // half or a 32-bit detour would show.
    const auto hello =
        decodeHelloReply(encode(HelloReply{Version, 0xFEDCBA9876543210, "cihaz"}), nullptr);
    QVERIFY(hello);
    QCOMPARE(hello->queueId, 0xFEDCBA9876543210);
    QCOMPARE(hello->deviceName, QStringLiteral("cihaz"));

    RTLogReply log;
    // Card numbers are signed: -1 and the smallest qint32 must come back with their sign. The time
    // of -5 must not make the decoder refuse the event.
    log.events = {DeviceEvent{1, 1700000000123, quint8(EventKind::Card), -1},
                  DeviceEvent{2, -5, quint8(EventKind::Card), std::numeric_limits<qint32>::min()}};
    const auto logBack = decodeRTLogReply(encode(log), nullptr);
    QVERIFY(logBack);
    QCOMPARE(logBack->events.size(), 2);
    QCOMPARE(logBack->events[0].cardNumber, -1);
    QCOMPARE(logBack->events[0].deviceTimeMs, 1700000000123);
    QCOMPARE(logBack->events[1].id, 2u);
    QCOMPARE(logBack->events[1].cardNumber, std::numeric_limits<qint32>::min());

    UsersPage page;
    page.more = true;
    // The length byte counts UTF-8 bytes and not characters: the first name has 12 characters in
    // 17 bytes. The card is the largest unsigned 32-bit value, which a signed number could not
    // hold. Enrol numbers rise because the decoder insists on it.
    page.users = {UserRecord{1, 14, false, QStringLiteral("Çağrı Öztürk"), "4294967295"},
                  UserRecord{2, 0, true, QStringLiteral("Gülşen Işık"), QString()}};
    const auto pageBack = decodeUsersPage(encode(page), nullptr);
    QVERIFY(pageBack);
    QVERIFY(pageBack->more);
    QCOMPARE(pageBack->users.size(), 2);
    QCOMPARE(pageBack->users[0].name, QStringLiteral("Çağrı Öztürk"));
    QCOMPARE(pageBack->users[0].card, QStringLiteral("4294967295"));
    QCOMPARE(pageBack->users[0].privilege, quint8(14));
    QCOMPARE(pageBack->users[0].enabled, false);
    QCOMPARE(pageBack->users[1].name, QStringLiteral("Gülşen Işık"));
    QVERIFY(pageBack->users[1].card.isEmpty());

    // The machine number is signed, so -3 has to survive its 32-bit field.
    const auto request = decodeReadUsersRequest(encode(ReadUsersRequest{-3, 4000, 17}), nullptr);
    QVERIFY(request);
    QCOMPARE(request->machine, -3);
    QCOMPARE(request->afterEnroll, 4000u);
    QCOMPARE(request->maxCount, quint16(17));
}

void TestMessages::invalidUtf8BecomesReplacement()
{
    // The literal is split before the B, which is a hex digit and would otherwise become part of
    // the escape. 0xFF and 0xFE never occur in valid UTF-8.
    const QByteArray payload = Raw().u8(0).u16(1) + user(1,
                                                         "A\xff\xfe"
                                                         "B",
                                                         "");
    const auto page = decodeUsersPage(payload, nullptr);
    QVERIFY(page);
    // The letters on both sides must survive. How many replacement characters stand between them
    // is left open.
    QCOMPARE(page->users[0].name.front(), QLatin1Char('A'));
    QCOMPARE(page->users[0].name.back(), QLatin1Char('B'));
    QVERIFY(page->users[0].name.contains(QChar::ReplacementCharacter));
}

// Names with a NUL need their size given, or the literal would end at it. Each control character
// turns into one space and nothing is trimmed, so "Ali" with a NUL behind it becomes "Ali" with a
// space.
void TestMessages::controlCharactersInNamesBecomeSpaces_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("NUL") << QByteArray("Ali\0Veli", 8) << QStringLiteral("Ali Veli");
    QTest::newRow("NUL at the end") << QByteArray("Ali\0", 4) << QStringLiteral("Ali ");
    QTest::newRow("tab, line feed, return")
        << QByteArray("A\tB\nC\rD") << QStringLiteral("A B C D");
    // Only the escape byte itself is replaced; the printable rest of the sequence, [0m, stays in
    // the name.
    QTest::newRow("escape and DEL") << QByteArray("A\x1b[0mB\x7f") << QStringLiteral("A [0mB ");
    // The bytes C2 85 are the single character U+0085 and give one space, so the replacement has
    // to work on decoded characters and not on bytes.
    QTest::newRow("C1 control") << QByteArray("A\xc2\x85") << QStringLiteral("A ");
    // The literal is split after \x87 because the following a would be read as a further hex
    // digit.
    QTest::newRow("quote and Turkish letters stay") << QByteArray("O'Neil \xc3\x87"
                                                                  "a\xc4\x9fr\xc4\xb1")
                                                    << QStringLiteral("O'Neil Çağrı");
}

void TestMessages::controlCharactersInNamesBecomeSpaces()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    const auto page = decodeUsersPage(Raw().u8(0).u16(1) + user(1, name), nullptr);
    QVERIFY(page);
    QCOMPARE(page->users[0].name, expected);
}

void TestMessages::unknownEventKindIsKept()
{
    // A kind of a later version is read past, so the station can acknowledge it.
    const QByteArray payload = Raw().u16(2) + rawEvent(1, 9, "later") + rawEvent(2);
    // The length byte of 5 lets the decoder step over data it does not understand.
    const auto log = decodeRTLogReply(payload, nullptr);
    QVERIFY(log);
    QCOMPARE(log->events.size(), 2);
    QCOMPARE(log->events[0].kind, quint8(9));
    // Card number -1 in the second event proves that reading went on at the right byte after the
    // unknown one.
    QCOMPARE(log->events[1].cardNumber, -1);
}

void TestMessages::longTextIsCutAtCharacterBoundary()
{
    const QString name(200, QChar(u'ş')); // two bytes each: 400 bytes
    // The cut has to happen while encoding, as 400 does not fit into a length byte. The decoder
    // then sees a text that is shorter but whole.
    const auto page =
        decodeUsersPage(encode(UsersPage{false, {UserRecord{1, 0, true, name, ""}}}), nullptr);
    QVERIFY(page);
    // MaxShortText counts bytes and each letter takes two, hence the half. A cut inside a letter
    // would leave a broken sequence at the end, and the comparison would fail.
    QCOMPARE(page->users[0].name, QString(MaxShortText / 2, QChar(u'ş')));
}

void TestMessages::cardText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Empty is valid because a user may have no card.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("largest") << "4294967295" << true;
    QTest::newRow("beyond 32 bits") << "4294967296" << false;
    // The value is 1 and would fit, so this row pins the limit of ten digits apart from the limit
    // on the value.
    QTest::newRow("eleven digits") << "00000000001" << false;
    QTest::newRow("sign") << "-1" << false;
    // Number parsers often skip blanks, so a check that only converts the text could let this
    // through.
    QTest::newRow("space") << " 1" << false;
    // U+0661 is a digit to Unicode, and QChar::isDigit() says so too; only 0 to 9 may pass.
    QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0661)) << false;
}

void TestMessages::cardText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isCardText(text), valid);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below it because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
