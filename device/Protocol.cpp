// SPDX-License-Identifier: GPL-3.0-or-later
#include "Protocol.h"

namespace DeviceProtocol {

// Two lookups over the message types: the payload sizes each allows, and its name for messages.
// The limits are asked with the raw type byte, which may match no enumerator, so both switches go
// without a default and deal with unknown values after their end. A new message type needs a case
// in both.
std::optional<PayloadLimits> payloadLimits(quint8 type)
{
    // Fixed-size requests have min == max, so a device never buffers more than it must.
    switch (static_cast<MessageType>(type)) {
    case MessageType::Hello:
    case MessageType::HelloReply:
        // Only the leading version is common to all versions; the rest is bounded generously.
        return PayloadLimits{2, 4096};
    // Exactly the 32-bit machine number and the 64-bit acknowledged event id: 4 + 8 = 12.
    case MessageType::ReadRTLog:
        return PayloadLimits{12, 12};
    case MessageType::EnableDevice:
        return PayloadLimits{5, 5};
    case MessageType::ReadUsers:
        return PayloadLimits{10, 10};
    case MessageType::ReadStoredPunches:
        return PayloadLimits{14, 14};
    case MessageType::ReadClock:
        return PayloadLimits{4, 4};
    case MessageType::SetClock:
        return PayloadLimits{12, 12};
    // A single 64-bit time in milliseconds.
    case MessageType::ClockReply:
        return PayloadLimits{8, 8};
    case MessageType::SetClockReply:
        return PayloadLimits{0, 0};
    case MessageType::RTLogReply:
        return PayloadLimits{2, MaxPayload};
    case MessageType::EnableDeviceReply:
        return PayloadLimits{0, 0};
    case MessageType::UsersReply:
        return PayloadLimits{3, MaxPayload};
    case MessageType::StoredPunchesReply:
        return PayloadLimits{19, MaxPayload};
    // Four bytes besides the text, which may itself be empty or up to 65535 bytes long, so at most
    // 65539.
    case MessageType::Error:
        return PayloadLimits{4, 4 + MaxLongText};
    }
    // An unknown type has no limits, which differs from the {0, 0} of a known type that carries no
    // payload.
    return std::nullopt;
}

QString messageTypeName(MessageType type)
{
    switch (type) {
    case MessageType::Hello:
        return QStringLiteral("Hello");
    case MessageType::ReadRTLog:
        return QStringLiteral("ReadRTLog");
    case MessageType::EnableDevice:
        return QStringLiteral("EnableDevice");
    case MessageType::ReadUsers:
        return QStringLiteral("ReadUsers");
    case MessageType::ReadStoredPunches:
        return QStringLiteral("ReadStoredPunches");
    case MessageType::ReadClock:
        return QStringLiteral("ReadClock");
    case MessageType::SetClock:
        return QStringLiteral("SetClock");
    case MessageType::ClockReply:
        return QStringLiteral("ClockReply");
    case MessageType::SetClockReply:
        return QStringLiteral("SetClockReply");
    case MessageType::HelloReply:
        return QStringLiteral("HelloReply");
    case MessageType::RTLogReply:
        return QStringLiteral("RTLogReply");
    case MessageType::EnableDeviceReply:
        return QStringLiteral("EnableDeviceReply");
    case MessageType::UsersReply:
        return QStringLiteral("UsersReply");
    case MessageType::StoredPunchesReply:
        return QStringLiteral("StoredPunchesReply");
    case MessageType::Error:
        return QStringLiteral("Error");
    }
    // Padded to two hex digits, so an unnamed type 0x0A reads "0x0a" and can still be told from
    // others in an error text.
    return QStringLiteral("0x%1").arg(static_cast<quint8>(type), 2, 16, QLatin1Char('0'));
}

} // namespace DeviceProtocol
