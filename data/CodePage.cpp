// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodePage.h"

#include <QTextCodec>

#include <stdexcept>

namespace {

QTextCodec *g_codec = nullptr;

QTextCodec *codec()
{
    if (!g_codec)
        g_codec = QTextCodec::codecForName(CodePage::DefaultName);
    return g_codec;
}

} // namespace

void CodePage::setName(const QString &name)
{
    QTextCodec *found = QTextCodec::codecForName(name.toLatin1());
    if (!found)
        throw std::invalid_argument("unknown code page: " + name.toStdString());
    g_codec = found;
}

QString CodePage::name()
{
    return QString::fromLatin1(codec()->name());
}

QByteArray CodePage::encode(const QString &text)
{
    return codec()->fromUnicode(text);
}

QByteArray CodePage::encode(const QString &text, int maxBytes)
{
    return encode(text).left(maxBytes);
}

QString CodePage::decode(const QByteArray &bytes)
{
    return codec()->toUnicode(bytes);
}
