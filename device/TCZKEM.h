#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The time-attendance device control: calls into the device over TCP (see
// docs/device-protocol.md) and delivers its events on the calling (GUI) thread.
// Every call is synchronous and bounded by ConnectTimeoutMs / ReplyTimeoutMs.
class TCZKEM : public QObject
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 3000;
    static constexpr int ReplyTimeoutMs = 3000;

    explicit TCZKEM(QObject *owner = nullptr);
    ~TCZKEM() override;

    bool Connect_Net(const QString &IPAdd, int Port);
    bool ReadRTLog(int dwMachineNumber);
    bool GetRTLog(int dwMachineNumber);
    bool EnableDevice(int dwMachineNumber, bool bFlag);
    bool ReadAllUserID(int dwMachineNumber);
    bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name,
                        QString &Password, int &Privilege, bool &Enabled);
    bool GetStrCardNumber(QString &ACardNumber);

    // Event properties: one handler each, as a control's events are bound.
    std::function<void(QObject *Sender, qint32 CardNumber)> OnHIDNum;
    std::function<void(QObject *Sender)> OnDisConnected;
    // Receives the message of an exception that an event handler threw; the event still
    // counts as delivered.
    std::function<void(const QString &message)> OnEventError;
};
