#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// The client's one text codec: every text field of its files and frames is
// GBK (code page 936). Conversion to QString happens only at the widget
// boundary, through these functions.
namespace Gbk {

// GBK bytes of text, or nothing when a character has no GBK form: such text
// must be refused, never stored mangled.
std::optional<QByteArray> encode(const QString &text);

// Text of GBK bytes; bytes that are not GBK become U+FFFD.
QString decode(const QByteArray &bytes);

// The bytes of a NUL-terminated field up to its NUL, never reading past
// width even when the field has no terminator.
QByteArray fieldBytes(const char *field, std::size_t width);

// decode(fieldBytes(field, width)).
QString fieldText(const char *field, std::size_t width);

// Zero the field and copy bytes into it. Fails, leaving the field untouched,
// when bytes and their NUL do not fit in width.
bool setField(char *field, std::size_t width, const QByteArray &bytes);

// Length of text in GBK bytes, or -1 when it has no GBK form.
int byteLength(const QString &text);

} // namespace Gbk
