// SPDX-License-Identifier: GPL-3.0-or-later
#include "Messages.h"

#include "DeviceText.h"
#include "PayloadReader.h"
#include "PayloadWriter.h"

#include <algorithm>
#include <limits>

namespace DeviceProtocol {

namespace {

// Turns the protocol's message structs into payload bytes and back. Each encode() writes its
// fields in a fixed order through a PayloadWriter, and the matching decoder reads them in the same
// order through a PayloadReader, so the two must change together. Decoders need not test every
// read: the reader keeps its first failure and gives zeros from then on, and the checks on ranges
// and order add failures of their own. result() at the end turns that state into a value or an
// error text. Lists carry their count in front, and their loops stop at the first bad record.
constexpr quint8 CardDataSize = 4;

// Takes the value by copy and hands it out only if finish() agrees, so bytes left after the last
// field also refuse the message. error may be null; on success *error is left as it was.
template <typename T>
std::optional<T> result(PayloadReader &reader, T value, const QString &what, QString *error)
{
    if (reader.finish())
        return value;
    if (error)
        *error = QStringLiteral("malformed %1: %2").arg(what, reader.error());
    return std::nullopt;
}

// A failed read gives 0, which passes the check and returns false, so the earlier reason stands.
// Values from 2 to 255 fail and also return false.
bool readFlag(PayloadReader &reader, const QString &field)
{
    const quint8 value = reader.u8(field);
    if (value > 1)
        reader.fail(QStringLiteral("%1 is %2, expected 0 or 1").arg(field).arg(value));
    return value == 1;
}

// The data length stands before the data so that a reader can step over a kind it does not know. A
// card event takes 8 + 8 + 1 + 1 + 4 = 22 bytes, an event of another kind 18.
void writeEvent(PayloadWriter &writer, const DeviceEvent &event)
{
    writer.u64(event.id);
    writer.i64(event.deviceTimeMs);
    writer.u8(event.kind);
    if (event.kind == quint8(EventKind::Card)) {
        writer.u8(CardDataSize);
        writer.i32(event.cardNumber);
    } else {
        writer.u8(0);
    }
}

DeviceEvent readEvent(PayloadReader &reader, const QString &field)
{
    DeviceEvent event;
    event.id = reader.u64(field + QStringLiteral(" id"));
    event.deviceTimeMs = reader.i64(field + QStringLiteral(" time"));
    event.kind = reader.u8(field + QStringLiteral(" kind"));
    const quint8 size = reader.u8(field + QStringLiteral(" data length"));
    // The length of a card event is fixed: any other would shift the fields of the events after
    // it. On failure the card number below reads as 0 without moving on.
    if (event.kind == quint8(EventKind::Card) && size != CardDataSize && reader.ok())
        reader.fail(QStringLiteral("%1 card data of %2 bytes, expected %3")
                        .arg(field)
                        .arg(size)
                        .arg(CardDataSize));
    // The data of other kinds is read and dropped to reach the next event; with a length of 6, six
    // bytes are skipped. The event itself is kept, its cardNumber still 0.
    if (event.kind == quint8(EventKind::Card))
        event.cardNumber = reader.i32(field + QStringLiteral(" card number"));
    else
        reader.bytes(size, field + QStringLiteral(" data")); // a kind of a later version
    return event;
}

// Must keep the field order of readUser(). Both texts have a one-byte length, and the writer cuts
// them if they are too long.
void writeUser(PayloadWriter &writer, const UserRecord &user)
{
    writer.u32(user.enroll);
    writer.u8(user.privilege);
    writer.u8(user.enabled ? 1 : 0);
    writer.shortText(user.name);
    writer.shortText(user.card);
}

// A name goes into records and statements as text: control characters (NUL, tabs, line
// breaks, escapes, C1 controls) and line or paragraph separators become spaces, so they never
// cut or break a write; format characters (bidi overrides, zero-width spaces, byte order marks)
// are dropped, so a name cannot hide or turn text around.
QString printableName(const QString &name)
{
    // Most names are plain: those are kept without a copy.
    if (std::all_of(name.cbegin(), name.cend(),
                    [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return name;
    QString visible;
    // The result is never longer than the name: a character is copied, replaced by one space or
    // dropped.
    visible.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        qsizetype units = 1;
        // A surrogate pair is looked up as one code point, so that format characters above U+FFFF
        // are recognised and dropped whole. A lone surrogate falls in neither group below and is
        // copied.
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() &&
            name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            units = 2;
        }
        const QChar::Category category = QChar::category(c);
        // For example, "A", tab, "B" becomes "A B", while "A", zero-width space, "B" becomes "AB".
        // A name made only of format characters ends up empty.
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            visible.append(QLatin1Char(' '));
        else if (category != QChar::Other_Format)
            visible.append(name.constData() + i, units);
        // The loop adds one itself, so this skips just the second half of a pair.
        i += units - 1;
    }
    return visible;
}

// A count above the protocol's cap is refused before anything is read: the station never
// takes more than the cap in one message.
void checkCount(PayloadReader &reader, int count, int cap, const QString &what)
{
    // Once this fails, the reader is no longer ok and the caller's loop over the records does not
    // start.
    if (reader.ok() && count > cap)
        reader.fail(
            QStringLiteral("%1 %2 in one reply, at most %3 allowed").arg(count).arg(what).arg(cap));
}

UserRecord readUser(PayloadReader &reader, const QString &field)
{
    UserRecord user;
    user.enroll = reader.u32(field + QStringLiteral(" enrol number"));
    // 0 is kept free because afterEnroll uses it for "from the first user". The upper bound,
    // 2147483647, keeps the number within a signed 32-bit integer.
    if (reader.ok() &&
        (user.enroll == 0 || user.enroll > quint32(std::numeric_limits<qint32>::max())))
        reader.fail(QStringLiteral("%1 enrol number %2 out of range").arg(field).arg(user.enroll));
    user.privilege = reader.u8(field + QStringLiteral(" privilege"));
    user.enabled = readFlag(reader, field + QStringLiteral(" enabled"));
    // Only the name is cleaned up. The card text is checked instead and refused as a whole, since
    // a changed card number would be a different card.
    user.name = printableName(reader.shortText(field + QStringLiteral(" name")));
    user.card = reader.shortText(field + QStringLiteral(" card"));
    // An empty text passes: the user has no card.
    if (reader.ok() && !isCardText(user.card))
        reader.fail(QStringLiteral("%1 card \"%2\" is not a card number")
                        .arg(field, DeviceText::forLog(user.card)));
    return user;
}

} // namespace

// The version must stay the first field in every version of the protocol, as decodeHello() decides
// by it whether to read on.
QByteArray encode(const Hello &message)
{
    PayloadWriter writer;
    writer.u16(message.version);
    writer.shortText(message.stationName);
    return writer.data();
}

QByteArray encode(const HelloReply &message)
{
    PayloadWriter writer;
    writer.u16(message.version);
    writer.u64(message.queueId);
    writer.shortText(message.deviceName);
    return writer.data();
}

QByteArray encode(const ReadRTLogRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    writer.u64(message.delivered);
    return writer.data();
}

// The count must fit its two bytes. The receiver is stricter: decodeRTLogReply() refuses more than
// MaxEventsPerReply events, and ids that do not rise from at least 1.
QByteArray encode(const RTLogReply &message)
{
    Q_ASSERT(message.events.size() <= std::numeric_limits<quint16>::max());
    PayloadWriter writer;
    writer.u16(quint16(message.events.size()));
    for (const DeviceEvent &event : message.events)
        writeEvent(writer, event);
    return writer.data();
}

QByteArray encode(const EnableDeviceRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    writer.u8(message.enable ? 1 : 0);
    return writer.data();
}

// maxCount must be at least 1, or the decoder refuses the request.
QByteArray encode(const ReadStoredPunchesRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    writer.u64(message.afterPosition);
    writer.u16(message.maxCount);
    return writer.data();
}

// Punches must be in rising position, none beyond lastPosition, or the decoder refuses the page.
// The head takes 19 bytes and each punch 20, so a page of three is 79 bytes long.
QByteArray encode(const StoredPunchesPage &message)
{
    Q_ASSERT(message.punches.size() <= MaxPunchesPerPage);
    PayloadWriter writer;
    writer.u64(message.logId);
    writer.u64(message.lastPosition);
    writer.u8(message.more ? 1 : 0);
    writer.u16(quint16(message.punches.size()));
    for (const StoredPunch &punch : message.punches) {
        writer.u64(punch.position);
        writer.i64(punch.deviceTimeMs);
        writer.i32(punch.cardNumber);
    }
    return writer.data();
}

QByteArray encode(const ReadClockRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    return writer.data();
}

QByteArray encode(const ClockReply &message)
{
    PayloadWriter writer;
    writer.i64(message.timeMs);
    return writer.data();
}

QByteArray encode(const SetClockRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    writer.i64(message.timeMs);
    return writer.data();
}

QByteArray encode(const ReadUsersRequest &message)
{
    PayloadWriter writer;
    writer.i32(message.machine);
    writer.u32(message.afterEnroll);
    writer.u16(message.maxCount);
    return writer.data();
}

// Users must be sorted by rising enrol number, without duplicates. Their records vary in length
// with the texts, so the count alone tells the reader where the list ends.
QByteArray encode(const UsersPage &message)
{
    Q_ASSERT(message.users.size() <= std::numeric_limits<quint16>::max());
    PayloadWriter writer;
    writer.u8(message.more ? 1 : 0);
    writer.u16(quint16(message.users.size()));
    for (const UserRecord &user : message.users)
        writeUser(writer, user);
    return writer.data();
}

QByteArray encode(const ErrorReply &message)
{
    PayloadWriter writer;
    writer.u16(message.code);
    writer.longText(message.message);
    return writer.data();
}

std::optional<Hello> decodeHello(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    Hello message;
    message.version = reader.u16(QStringLiteral("version"));
    // A peer of another version counts as decoded, with only the version set and the rest unread,
    // so the caller must compare the version before using the name. A payload too short for the
    // version goes on to result() and is refused.
    if (reader.ok() && message.version != Version)
        return message;
    message.stationName = reader.shortText(QStringLiteral("station name"));
    return result(reader, message, QStringLiteral("Hello"), error);
}

std::optional<HelloReply> decodeHelloReply(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    HelloReply message;
    message.version = reader.u16(QStringLiteral("version"));
    // As in decodeHello(): for another version queueId stays 0 and deviceName empty, whatever the
    // payload holds.
    if (reader.ok() && message.version != Version)
        return message;
    message.queueId = reader.u64(QStringLiteral("queue id"));
    message.deviceName = reader.shortText(QStringLiteral("device name"));
    return result(reader, message, QStringLiteral("HelloReply"), error);
}

std::optional<ReadRTLogRequest> decodeReadRTLogRequest(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    ReadRTLogRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    message.delivered = reader.u64(QStringLiteral("delivered event id"));
    return result(reader, message, QStringLiteral("ReadRTLog"), error);
}

std::optional<RTLogReply> decodeRTLogReply(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    RTLogReply message;
    const quint16 count = reader.u16(QStringLiteral("event count"));
    checkCount(reader, count, MaxEventsPerReply, QStringLiteral("events"));
    // Starting at 0 also refuses an event with id 0. Gaps are fine: 5 then 9 passes, 5 then 5 does
    // not.
    quint64 previousId = 0;
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        const QString field = QStringLiteral("event %1").arg(i + 1);
        const DeviceEvent event = readEvent(reader, field);
        // Acknowledgement and duplicate detection rely on ids rising within a reply.
        if (reader.ok() && event.id <= previousId)
            reader.fail(QStringLiteral("%1 id %2 does not follow %3")
                            .arg(field)
                            .arg(event.id)
                            .arg(previousId));
        previousId = event.id;
        // An event that failed may be appended too, but then result() discards the whole message.
        message.events.append(event);
    }
    return result(reader, message, QStringLiteral("RTLogReply"), error);
}

std::optional<EnableDeviceRequest> decodeEnableDeviceRequest(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    EnableDeviceRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    message.enable = readFlag(reader, QStringLiteral("flag"));
    return result(reader, message, QStringLiteral("EnableDevice"), error);
}

std::optional<ReadStoredPunchesRequest> decodeReadStoredPunchesRequest(QByteArrayView payload,
                                                                       QString *error)
{
    PayloadReader reader(payload);
    ReadStoredPunchesRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    message.afterPosition = reader.u64(QStringLiteral("after position"));
    message.maxCount = reader.u16(QStringLiteral("page size"));
    // A page of no entries could never move the reading on.
    if (reader.ok() && message.maxCount == 0)
        reader.fail(QStringLiteral("page size is 0"));
    return result(reader, message, QStringLiteral("ReadStoredPunches"), error);
}

std::optional<StoredPunchesPage> decodeStoredPunchesPage(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    StoredPunchesPage message;
    message.logId = reader.u64(QStringLiteral("log id"));
    message.lastPosition = reader.u64(QStringLiteral("last position"));
    // The positions below are checked against lastPosition, so this limit holds for them as well.
    if (reader.ok() && message.lastPosition > MaxPunchPosition)
        reader.fail(QStringLiteral("last position %1 beyond what a device holds (%2)")
                        .arg(message.lastPosition)
                        .arg(MaxPunchPosition));
    message.more = readFlag(reader, QStringLiteral("more"));
    const quint16 count = reader.u16(QStringLiteral("punch count"));
    if (reader.ok() && count > MaxPunchesPerPage)
        reader.fail(QStringLiteral("%1 punches in one page, at most %2 allowed")
                        .arg(count)
                        .arg(MaxPunchesPerPage));
    // Positions count from 1, so 0 stands for "before the first punch".
    quint64 previous = 0;
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        const QString field = QStringLiteral("punch %1").arg(i + 1);
        StoredPunch punch;
        punch.position = reader.u64(field + QStringLiteral(" position"));
        punch.deviceTimeMs = reader.i64(field + QStringLiteral(" time"));
        punch.cardNumber = reader.i32(field + QStringLiteral(" card"));
        // With lastPosition 10, positions 8 and 10 pass, while a following 11 fails, as would a
        // second 10. With lastPosition 0, an empty log, no punch can pass.
        if (reader.ok() && (punch.position <= previous || punch.position > message.lastPosition))
            reader.fail(
                QStringLiteral("%1 position %2 out of order").arg(field).arg(punch.position));
        previous = punch.position;
        message.punches.append(punch);
    }
    return result(reader, message, QStringLiteral("StoredPunchesReply"), error);
}

std::optional<ReadClockRequest> decodeReadClockRequest(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    ReadClockRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    return result(reader, message, QStringLiteral("ReadClock"), error);
}

// Any 64-bit value is accepted; a negative one is a time before 1970.
std::optional<ClockReply> decodeClockReply(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    ClockReply message;
    message.timeMs = reader.i64(QStringLiteral("time"));
    return result(reader, message, QStringLiteral("ClockReply"), error);
}

std::optional<SetClockRequest> decodeSetClockRequest(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    SetClockRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    message.timeMs = reader.i64(QStringLiteral("time"));
    return result(reader, message, QStringLiteral("SetClock"), error);
}

std::optional<ReadUsersRequest> decodeReadUsersRequest(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    ReadUsersRequest message;
    message.machine = reader.i32(QStringLiteral("machine number"));
    message.afterEnroll = reader.u32(QStringLiteral("after enrol number"));
    message.maxCount = reader.u16(QStringLiteral("page size"));
    if (reader.ok() && message.maxCount == 0)
        reader.fail(QStringLiteral("page size is 0"));
    return result(reader, message, QStringLiteral("ReadUsers"), error);
}

std::optional<UsersPage> decodeUsersPage(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    UsersPage message;
    message.more = readFlag(reader, QStringLiteral("more"));
    const quint16 count = reader.u16(QStringLiteral("user count"));
    checkCount(reader, count, MaxUsersPerPage, QStringLiteral("users"));
    // readUser() refuses enrol number 0, so the first user of a page always passes the order
    // check.
    quint32 previousEnroll = 0;
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        const QString field = QStringLiteral("user %1").arg(i + 1);
        const UserRecord user = readUser(reader, field);
        // Paging continues after the last enrol number, so they must rise.
        if (reader.ok() && user.enroll <= previousEnroll)
            reader.fail(QStringLiteral("%1 enrol number %2 does not follow %3")
                            .arg(field)
                            .arg(user.enroll)
                            .arg(previousEnroll));
        previousEnroll = user.enroll;
        message.users.append(user);
    }
    return result(reader, message, QStringLiteral("UsersReply"), error);
}

std::optional<ErrorReply> decodeErrorReply(QByteArrayView payload, QString *error)
{
    PayloadReader reader(payload);
    ErrorReply message;
    message.code = reader.u16(QStringLiteral("error code"));
    message.message = reader.longText(QStringLiteral("message"));
    return result(reader, message, QStringLiteral("Error"), error);
}

bool isCardText(const QString &text)
{
    // Ten digits are enough for 4294967295, and the limit keeps the conversion below from
    // overflowing.
    if (text.size() > 10)
        return false;
    for (const QChar c : text) {
        // Only ASCII digits count: signs, blanks and the digits of other scripts are refused.
        if (c < u'0' || c > u'9')
            return false;
    }
    // "4294967295" passes and "4294967296" does not. Leading zeros are allowed within the ten
    // digits.
    return text.isEmpty() || text.toULongLong() <= std::numeric_limits<quint32>::max();
}

} // namespace DeviceProtocol
