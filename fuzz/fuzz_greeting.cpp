// SPDX-License-Identifier: GPL-3.0-or-later
// The greeting (HelloReply) decoder on any payload; what it accepts encodes back into a payload it
// accepts again.
#include "Messages.h"

#include <cstdlib>

using namespace DeviceProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<HelloReply> message = decodeHelloReply(payload, &error);
    if (!message) {
        if (error.isEmpty())
            std::abort(); // refused without a reason
        return 0;
    }
    if (!decodeHelloReply(encode(*message), nullptr))
        std::abort();
    return 0;
}
