// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Constants of the station-device exchange. docs/device-protocol.md describes it in full.
namespace DeviceProtocol {

inline constexpr quint16 Version = 1;

inline constexpr quint8 Magic0 = 'K';
inline constexpr quint8 Magic1 = 'C';
inline constexpr qsizetype HeaderSize = 12;
// Every frame fits in memory at once; the length field is checked before the payload arrives.
inline constexpr quint32 MaxPayload = 1024 * 1024;

// Bounds that keep every reply far below MaxPayload.
inline constexpr int MaxEventsPerReply = 1000;
inline constexpr int MaxUsersPerPage = 1000;
inline constexpr int MaxPunchesPerPage = 1000;
// No device holds more punches in one log than this (a read every second for 136 years): a
// position beyond it is bad data.
inline constexpr quint64 MaxPunchPosition = 4'294'967'295;
inline constexpr int MaxShortText = 255;
inline constexpr int MaxLongText = 65535;
// What a station accepts as one device's user list, so a confused device cannot exhaust it.
inline constexpr int MaxUsers = 1000000;

// The device sends this sequence number with an error that answers no particular request
// (a frame it could not read, a second station), just before it closes the connection.
inline constexpr quint32 UnrelatedSequence = 0;

enum class MessageType : quint8 {
    Hello = 0x01,
    ReadRTLog = 0x02,
    EnableDevice = 0x03,
    ReadUsers = 0x04,
    // The device's permanent log of card reads, read from a position in pages.
    ReadStoredPunches = 0x05,
    ReadClock = 0x06,
    SetClock = 0x07,

    HelloReply = 0x81,
    RTLogReply = 0x82,
    EnableDeviceReply = 0x83,
    UsersReply = 0x84,
    StoredPunchesReply = 0x85,
    ClockReply = 0x86,
    SetClockReply = 0x87,

    Error = 0xFF,
};

enum class ErrorCode : quint16 {
    Malformed = 1,
    Unsupported = 2,
    VersionMismatch = 3,
    NotGreeted = 4,
    Busy = 5,
    // A device with a key met a station that spoke plain frames.
    EncryptionRequired = 6,
};

enum class EventKind : quint8 {
    Card = 1,
};

struct PayloadLimits
{
    quint32 min = 0;
    quint32 max = 0;
};

// The payload sizes a message type allows; none for an unknown type.
std::optional<PayloadLimits> payloadLimits(quint8 type);
QString messageTypeName(MessageType type);

} // namespace DeviceProtocol
