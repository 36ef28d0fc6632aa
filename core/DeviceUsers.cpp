#include "DeviceUsers.h"

#include "TCZKEM.h"

void DeviceUsers::read(TCZKEM &device, int machineNumber, const Visitor &visit)
{
    device.EnableDevice(machineNumber, false);
    try {
        device.ReadAllUserID(machineNumber);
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
