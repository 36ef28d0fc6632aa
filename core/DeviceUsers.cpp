#include "DeviceUsers.h"

#include "TCZKEM.h"

void DeviceUsers::read(TCZKEM &device, int machineNumber, const Visitor &visit,
                       const std::function<void(int count)> &fetched)
{
    device.EnableDevice(machineNumber, false);
    try {
        int count = 0;
        const auto counted = QObject::connect(&device, &TCZKEM::usersFetched,
                                              [&count](int users) { count = users; });
        device.ReadAllUserID(machineNumber);
        QObject::disconnect(counted);
        if (fetched)
            fetched(count);
        int enrollNumber = 0;
        int privilege = 0;
        bool enabled = false;
        QString name;
        QString password;
        while (device.GetAllUserInfo(machineNumber, enrollNumber, name, password, privilege,
                                     enabled)) {
            QString cardNumber;
            device.GetStrCardNumber(cardNumber);
            visit(name, cardNumber);
        }
    } catch (...) {
        device.EnableDevice(machineNumber, true);
        throw;
    }
    device.EnableDevice(machineNumber, true);
}
