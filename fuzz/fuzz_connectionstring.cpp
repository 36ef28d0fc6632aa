// SPDX-License-Identifier: GPL-3.0-or-later
// The database setting's parser on any text: it never fails, and the redacted form (what logs
// show) parses again and never shows a password.
#include "ConnectionString.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ConnectionString parsed = ConnectionString::parse(text);
    (void)parsed.provider();
    (void)parsed.value(QStringLiteral("Data Source"));
    const ConnectionString redacted = ConnectionString::parse(parsed.redacted());
    const QString password = redacted.password();
    if (!password.isEmpty() && password != QLatin1String("***"))
        std::abort();
    return 0;
}
