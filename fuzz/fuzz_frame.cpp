// SPDX-License-Identifier: GPL-3.0-or-later
// The frame reader on what a device could send: it takes frame after frame from the buffer
// as the device control does, and a decoded frame encodes back to the bytes it came from.
#include "Frame.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArrayView buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    for (;;) {
        const DecodeResult decoded = decodeFrame(buffer);
        if (decoded.status != DecodeResult::Status::Complete)
            return 0;
        if (decoded.consumed <= 0 || decoded.consumed > buffer.size() ||
            encodeFrame(decoded.frame) != buffer.first(decoded.consumed))
            std::abort();
        buffer = buffer.sliced(decoded.consumed);
    }
}
