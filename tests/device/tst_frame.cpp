// SPDX-License-Identifier: GPL-3.0-or-later
#include "Frame.h"

#include <QTest>
#include <QtEndian>

using namespace DeviceProtocol;
using Status = DecodeResult::Status;

// The status column of decode_data() carries this enum through QVariant, which works on registered
// metatypes. The macro specialises a template and so has to stay outside every namespace.
Q_DECLARE_METATYPE(DecodeResult::Status)

namespace {

// Writes just the header, with whatever length the caller claims, so a row can announce a payload
// that does not follow. The defaults are valid values, and each row spoils one field.
QByteArray header(quint8 type, quint32 length, quint32 sequence = 1, quint8 flags = 0,
                  quint8 magic0 = Magic0, quint8 magic1 = Magic1)
{
    // The buffer starts uninitialised and the lines below fill bytes 0 to 11. A field added to the
    // header must be written here too, or the rows would run on random bytes.
    QByteArray bytes(HeaderSize, Qt::Uninitialized);
    bytes[0] = char(magic0);
    bytes[1] = char(magic1);
    bytes[2] = char(type);
    bytes[3] = char(flags);
    // Both numbers go out with the high byte first: the sequence in bytes 4 to 7, the length in
    // bytes 8 to 11.
    qToBigEndian<quint32>(sequence, bytes.data() + 4);
    qToBigEndian<quint32>(length, bytes.data() + 8);
    return bytes;
}

// Takes the length from the payload itself, so the two agree. Rows that need a wrong length call
// header() directly.
QByteArray frame(MessageType type, const QByteArray &payload, quint32 sequence = 1)
{
    return header(quint8(type), quint32(payload.size()), sequence) + payload;
}

// Twelve bytes is the one size a ReadRTLog payload may have. Their content plays no part, since
// the frame decoder hands the payload on unread.
const QByteArray ReadRTLogPayload = QByteArray(12, '\x01');
const quint8 RTLog = quint8(MessageType::ReadRTLog);

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void backToBack();
    void roundTrip_data();
    void roundTrip();
};

// An empty error means that the decoder must report none; otherwise the text is a part of the
// expected message. Consumed is 0 in every row that is not Complete, so a caller keeps its buffer
// as it was.
void TestFrame::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Status>("status");
    QTest::addColumn<qsizetype>("consumed");
    QTest::addColumn<QString>("error");

    const QByteArray whole = frame(MessageType::ReadRTLog, ReadRTLogPayload);
    QTest::newRow("empty") << QByteArray() << Status::NeedMore << qsizetype(0) << QString();
    QTest::newRow("truncated header")
        << whole.left(7) << Status::NeedMore << qsizetype(0) << QString();
    QTest::newRow("header without payload")
        << whole.left(HeaderSize) << Status::NeedMore << qsizetype(0) << QString();
    // The header announces 12 bytes and 11 are there.
    QTest::newRow("truncated payload")
        << whole.chopped(1) << Status::NeedMore << qsizetype(0) << QString();
    QTest::newRow("complete") << whole << Status::Complete << whole.size() << QString();
    QTest::newRow("empty reply allowed")
        << frame(MessageType::EnableDeviceReply, {}) << Status::Complete << HeaderSize << QString();
    QTest::newRow("bad first magic byte")
        << header(RTLog, 12, 1, 0, 'X') + ReadRTLogPayload << Status::Invalid << qsizetype(0)
        << "bad magic: first byte is 0x58";
    QTest::newRow("bad second magic byte")
        << header(RTLog, 12, 1, 0, Magic0, 'X') + ReadRTLogPayload << Status::Invalid
        << qsizetype(0) << "bad magic: second byte is 0x58";
    // One wrong byte is enough to refuse the stream. Answering NeedMore here would leave the
    // receiver waiting for a header that never comes.
    QTest::newRow("garbage refused from its first byte")
        << QByteArray("G") << Status::Invalid << qsizetype(0) << "bad magic";
    QTest::newRow("text garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n") << Status::Invalid
                                  << qsizetype(0) << "bad magic";
    QTest::newRow("unknown type") << header(0x42, 0) << Status::Invalid << qsizetype(0)
                                  << "unknown message type 0x42";
    // Three bytes reach just as far as the type at offset 2, so the type is judged before flags,
    // sequence and length have arrived.
    QTest::newRow("unknown type before the rest of the header")
        << header(0x08, 0).left(3) << Status::Invalid << qsizetype(0)
        << "unknown message type 0x08";
    QTest::newRow("nonzero flags")
        << header(RTLog, 12, 1, 0x80) + ReadRTLogPayload << Status::Invalid << qsizetype(0)
        << "flags must be 0, got 0x80";
    // No payload is supplied: 1048576 + 1 is refused from the header, before anyone waits for or
    // stores that much.
    QTest::newRow("oversized length from the header alone")
        << header(quint8(MessageType::UsersReply), MaxPayload + 1) << Status::Invalid
        << qsizetype(0) << "payload length 1048577 exceeds the limit of 1048576 bytes";
    // Read as a signed 32-bit number this length would be -1 and slip under an upper limit.
    QTest::newRow("largest length") << header(quint8(MessageType::UsersReply), 0xFFFFFFFF)
                                    << Status::Invalid << qsizetype(0) << "exceeds the limit";
    // The limit is inclusive: 1048576 is a valid length, so the decoder asks for the payload.
    QTest::newRow("limit itself waits for the payload")
        << header(quint8(MessageType::UsersReply), MaxPayload) << Status::NeedMore << qsizetype(0)
        << QString();
    // Each type has its own range of lengths, also checked from the header alone: without that
    // check, a length of 0 would pass as a complete frame.
    QTest::newRow("zero length where a payload is required")
        << header(RTLog, 0) << Status::Invalid << qsizetype(0)
        << "ReadRTLog payload of 0 bytes, allowed 12 to 12";
    QTest::newRow("fixed-size request too long")
        << header(RTLog, 13) << Status::Invalid << qsizetype(0)
        << "ReadRTLog payload of 13 bytes, allowed 12 to 12";
    QTest::newRow("payload where none is allowed")
        << header(quint8(MessageType::EnableDeviceReply), 1) << Status::Invalid << qsizetype(0)
        << "EnableDeviceReply payload of 1 bytes";
    // Three bytes is one too few: roundTrip() passes an Error payload of four.
    QTest::newRow("error reply too short") << header(quint8(MessageType::Error), 3)
                                           << Status::Invalid << qsizetype(0) << "Error payload";
}

void TestFrame::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(Status, status);
    QFETCH(qsizetype, consumed);
    QFETCH(QString, error);

    const DecodeResult result = decodeFrame(input);
    QCOMPARE(result.status, status);
    QCOMPARE(result.consumed, consumed);
    // Every string contains the empty one, so contains() would pass any error where none is
    // expected; hence the separate branch.
    if (error.isEmpty())
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    else
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
}

// Two frames that arrive in one read: the decoder takes the first and ignores what follows, and
// the caller moves on by consumed.
void TestFrame::backToBack()
{
    const QByteArray first = frame(MessageType::ReadRTLog, ReadRTLogPayload, 7);
    // The explicit size keeps the zero bytes, at which the plain literal would end.
    const QByteArray second = frame(MessageType::EnableDevice, QByteArray("\0\0\0\0\1", 5), 8);
    const QByteArray both = first + second;

    const DecodeResult one = decodeFrame(both);
    QCOMPARE(one.status, Status::Complete);
    QCOMPARE(one.consumed, first.size());
    QCOMPARE(one.frame.type, MessageType::ReadRTLog);
    QCOMPARE(one.frame.sequence, 7u);
    QCOMPARE(one.frame.payload, ReadRTLogPayload);

    // The view copies nothing and points into both, which must outlive it.
    const DecodeResult two = decodeFrame(QByteArrayView(both).sliced(one.consumed));
    QCOMPARE(two.status, Status::Complete);
    QCOMPARE(two.consumed, second.size());
    QCOMPARE(two.frame.type, MessageType::EnableDevice);
    QCOMPARE(two.frame.sequence, 8u);
}

void TestFrame::roundTrip_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint32>("sequence");

    QTest::newRow("Hello") << MessageType::Hello << QByteArray("\0\1\0", 3) << 1u;
    // The largest sequence number shows that all 32 bits survive.
    QTest::newRow("ReadRTLog") << MessageType::ReadRTLog << ReadRTLogPayload << 0xFFFFFFFFu;
    QTest::newRow("EnableDeviceReply") << MessageType::EnableDeviceReply << QByteArray() << 2u;
    // The largest payload must pass in both directions, so encoder and decoder have to agree that
    // the limit is inclusive.
    QTest::newRow("UsersReply at the limit")
        << MessageType::UsersReply << QByteArray(MaxPayload, 'u') << 3u;
    QTest::newRow("ReadStoredPunches")
        << MessageType::ReadStoredPunches << QByteArray(14, '\0') << 4u;
    QTest::newRow("Error") << MessageType::Error << QByteArray("\0\5\0\0", 4) << 0u;
}

void TestFrame::roundTrip()
{
    QFETCH(MessageType, type);
    QFETCH(QByteArray, payload);
    QFETCH(quint32, sequence);

    const QByteArray bytes = encodeFrame(Frame{type, sequence, payload});
    // A frame is header plus payload, with no padding or trailer.
    QCOMPARE(bytes.size(), HeaderSize + payload.size());
    const DecodeResult result = decodeFrame(bytes);
    QCOMPARE(result.status, Status::Complete);
    QCOMPARE(result.consumed, bytes.size());
    QCOMPARE(result.frame.type, type);
    QCOMPARE(result.frame.sequence, sequence);
    QCOMPARE(result.frame.payload, payload);
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
