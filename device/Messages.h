// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The payloads of the messages, with their encoders and strict decoders. A decoder returns
// nothing and sets *error when a field is short, out of range or followed by extra bytes.
namespace DeviceProtocol {

// Hello and HelloReply begin with the version; what follows belongs to that version, so a
// peer of another version is told apart without reading the rest.
struct Hello
{
    quint16 version = Version;
    QString stationName;
};

struct HelloReply
{
    quint16 version = Version;
    // Event ids count within one queue; a new queue (a restarted device) starts again at 1.
    quint64 queueId = 0;
    QString deviceName;
};

struct ReadRTLogRequest
{
    qint32 machine = 0;
    // The last event id the station delivered: the device forgets events up to it.
    quint64 delivered = 0;
};

struct DeviceEvent
{
    quint64 id = 0;
    qint64 deviceTimeMs = 0; // the device's clock, milliseconds since 1970 UTC
    quint8 kind = quint8(EventKind::Card);
    qint32 cardNumber = 0; // Card events
};

struct RTLogReply
{
    QList<DeviceEvent> events;
};

struct EnableDeviceRequest
{
    qint32 machine = 0;
    bool enable = true;
};

struct ReadUsersRequest
{
    qint32 machine = 0;
    quint32 afterEnroll = 0; // 0: from the first user
    quint16 maxCount = MaxUsersPerPage;
};

struct UserRecord
{
    quint32 enroll = 0;
    quint8 privilege = 0;
    bool enabled = true;
    QString name;
    QString card; // card-number text, empty for a user without a card
};

struct UsersPage
{
    bool more = false;
    QList<UserRecord> users;
};

// The device's clock, milliseconds since 1970-01-01 UTC.
struct ReadClockRequest
{
    qint32 machine = 0;
};

struct ClockReply
{
    qint64 timeMs = 0;
};

struct SetClockRequest
{
    qint32 machine = 0;
    qint64 timeMs = 0;
};

// A page of the device's punch log: every card read it ever stored, live or not, numbered from
// 1 by position within one log.
struct ReadStoredPunchesRequest
{
    qint32 machine = 0;
    quint64 afterPosition = 0; // 0: from the first punch
    quint16 maxCount = MaxPunchesPerPage;
};

struct StoredPunch
{
    quint64 position = 0;
    qint64 deviceTimeMs = 0; // the device's clock at the read, milliseconds since 1970 UTC
    qint32 cardNumber = 0;
};

struct StoredPunchesPage
{
    // Names the log: positions say nothing across logs (a device whose log was cleared).
    quint64 logId = 0;
    // The position of the newest punch in the log (0: empty), for progress.
    quint64 lastPosition = 0;
    bool more = false;
    QList<StoredPunch> punches;
};

struct ErrorReply
{
    quint16 code = 0;
    QString message;
};

QByteArray encode(const Hello &message);
QByteArray encode(const HelloReply &message);
QByteArray encode(const ReadRTLogRequest &message);
QByteArray encode(const RTLogReply &message);
QByteArray encode(const EnableDeviceRequest &message);
QByteArray encode(const ReadUsersRequest &message);
QByteArray encode(const UsersPage &message);
QByteArray encode(const ReadClockRequest &message);
QByteArray encode(const ClockReply &message);
QByteArray encode(const SetClockRequest &message);
QByteArray encode(const ReadStoredPunchesRequest &message);
QByteArray encode(const StoredPunchesPage &message);
QByteArray encode(const ErrorReply &message);

std::optional<Hello> decodeHello(QByteArrayView payload, QString *error);
std::optional<HelloReply> decodeHelloReply(QByteArrayView payload, QString *error);
std::optional<ReadRTLogRequest> decodeReadRTLogRequest(QByteArrayView payload, QString *error);
std::optional<RTLogReply> decodeRTLogReply(QByteArrayView payload, QString *error);
std::optional<EnableDeviceRequest> decodeEnableDeviceRequest(QByteArrayView payload,
                                                             QString *error);
std::optional<ReadUsersRequest> decodeReadUsersRequest(QByteArrayView payload, QString *error);
std::optional<UsersPage> decodeUsersPage(QByteArrayView payload, QString *error);
std::optional<ReadClockRequest> decodeReadClockRequest(QByteArrayView payload, QString *error);
std::optional<ClockReply> decodeClockReply(QByteArrayView payload, QString *error);
std::optional<SetClockRequest> decodeSetClockRequest(QByteArrayView payload, QString *error);
std::optional<ReadStoredPunchesRequest> decodeReadStoredPunchesRequest(QByteArrayView payload,
                                                                       QString *error);
std::optional<StoredPunchesPage> decodeStoredPunchesPage(QByteArrayView payload, QString *error);
std::optional<ErrorReply> decodeErrorReply(QByteArrayView payload, QString *error);

// Card-number text as the device holds it: empty, or up to ten digits worth at most 2^32-1.
bool isCardText(const QString &text);

} // namespace DeviceProtocol
