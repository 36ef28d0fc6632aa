// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

namespace {

// Supplies the current local time from a replaceable function shared by the whole process, or from
// the system while it is empty.
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> instance;
    return instance;
}

} // namespace

QDateTime Clock::now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

void Clock::set(std::function<QDateTime()> newSource)
{
    source() = std::move(newSource);
}
