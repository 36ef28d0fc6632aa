// SPDX-License-Identifier: GPL-3.0-or-later
#include "Frame.h"

#include <QtEndian>

using namespace DeviceProtocol;

namespace {

// Translates between Frame values and their bytes on the wire. decodeFrame checks the header as
// far as it has arrived, then the payload length, and copies the payload out only once all of it
// is there; refusals are built by this helper. It keeps no state, so a caller told NeedMore calls
// again with the same bytes and more after them. encodeFrame writes the same layout for one frame.
DecodeResult invalid(const QString &error)
{
    DecodeResult result;
    result.status = DecodeResult::Status::Invalid;
    result.error = error;
    return result;
}

QString hexByte(quint8 value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

DecodeResult decodeFrame(QByteArrayView buffer)
{
    const auto byteAt = [&](qsizetype index) { return static_cast<quint8>(buffer[index]); };

    // Checked byte by byte so that garbage is refused without waiting for a whole header.
    if (buffer.size() >= 1 && byteAt(0) != Magic0)
        return invalid(QStringLiteral("bad magic: first byte is %1, expected %2")
                           .arg(hexByte(byteAt(0)), hexByte(Magic0)));
    if (buffer.size() >= 2 && byteAt(1) != Magic1)
        return invalid(QStringLiteral("bad magic: second byte is %1, expected %2")
                           .arg(hexByte(byteAt(1)), hexByte(Magic1)));
    // Filled from the third byte on, so it is set wherever a whole header is present and can be
    // dereferenced below.
    std::optional<PayloadLimits> limits;
    if (buffer.size() >= 3) {
        limits = payloadLimits(byteAt(2));
        if (!limits)
            return invalid(QStringLiteral("unknown message type %1").arg(hexByte(byteAt(2))));
    }
    if (buffer.size() >= 4 && byteAt(3) != 0)
        return invalid(QStringLiteral("flags must be 0, got %1").arg(hexByte(byteAt(3))));
    // A default result means NeedMore.
    if (buffer.size() < HeaderSize)
        return {};

    const auto type = static_cast<MessageType>(byteAt(2));
    const quint32 sequence = qFromBigEndian<quint32>(buffer.data() + 4);
    const quint32 length = qFromBigEndian<quint32>(buffer.data() + 8);
    if (length > MaxPayload)
        return invalid(QStringLiteral("payload length %1 exceeds the limit of %2 bytes")
                           .arg(length)
                           .arg(MaxPayload));
    if (length < limits->min || length > limits->max)
        return invalid(QStringLiteral("%1 payload of %2 bytes, allowed %3 to %4")
                           .arg(messageTypeName(type))
                           .arg(length)
                           .arg(limits->min)
                           .arg(limits->max));
    // With a length of 5 the frame takes 17 bytes; a buffer of 16 leaves 4 after the header, so
    // more is awaited.
    if (buffer.size() - HeaderSize < qsizetype(length))
        return {};

    DecodeResult result;
    result.status = DecodeResult::Status::Complete;
    result.frame.type = type;
    result.frame.sequence = sequence;
    // A deep copy, so the frame stays valid after the caller changes or frees the buffer.
    result.frame.payload = buffer.sliced(HeaderSize, length).toByteArray();
    result.consumed = HeaderSize + length;
    return result;
}

QByteArray encodeFrame(const Frame &frame)
{
    const auto limits = payloadLimits(static_cast<quint8>(frame.type));
    // These checks exist only in builds with assertions on; keeping to the limits is the caller's
    // duty.
    Q_ASSERT(limits);
    Q_ASSERT(frame.payload.size() >= qsizetype(limits->min) &&
             frame.payload.size() <= qsizetype(limits->max));

    // Starts uninitialized, so the writes below must cover all 12 header bytes.
    QByteArray bytes(HeaderSize, Qt::Uninitialized);
    bytes[0] = char(Magic0);
    bytes[1] = char(Magic1);
    bytes[2] = char(static_cast<quint8>(frame.type));
    // The flags byte; decodeFrame refuses anything but 0.
    bytes[3] = 0;
    qToBigEndian<quint32>(frame.sequence, bytes.data() + 4);
    qToBigEndian<quint32>(quint32(frame.payload.size()), bytes.data() + 8);
    bytes += frame.payload;
    return bytes;
}
