// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One message on the wire: a 12-byte header (magic, type, flags, sequence, payload length,
// big-endian) and the payload.
struct Frame
{
    DeviceProtocol::MessageType type = DeviceProtocol::MessageType::Error;
    quint32 sequence = 0;
    QByteArray payload;
};

struct DecodeResult
{
    enum class Status { NeedMore, Complete, Invalid };

    Status status = Status::NeedMore;
    Frame frame;            // Complete
    qsizetype consumed = 0; // Complete: bytes of the buffer that the frame took
    QString error;          // Invalid
};

// Reads the first frame at the start of buffer. Bad input is reported as soon as the bytes
// that show it are there: a length beyond the type's limit is refused from the header alone.
DecodeResult decodeFrame(QByteArrayView buffer);

// The payload must lie within the type's limits.
QByteArray encodeFrame(const Frame &frame);
