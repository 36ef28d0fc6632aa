// SPDX-License-Identifier: GPL-3.0-or-later
#include "Output.h"

#include <cstdio>

namespace Output {

namespace {

// Writes each text as one UTF-8 line and flushes it at once, so a program reading through a pipe
// need not wait for a full buffer.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void line(const QString &text)
{
    write(stdout, text);
}

void error(const QString &text)
{
    write(stderr, QStringLiteral("error: ") + text);
}

} // namespace Output
