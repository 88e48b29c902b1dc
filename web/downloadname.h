#pragma once

#include <QByteArray>
#include <QString>

class QUrl;

// The file name that the save dialog proposes for a download. The name comes from
// the server (Content-Disposition) or from the address, so it is reduced to a plain
// file name: the server never decides in which folder a file lands.
namespace DownloadName {

// The name a Content-Disposition value carries: filename* (RFC 5987, e.g.
// UTF-8''na%C3%AFve.pdf) is preferred over filename; quotes and the parameters
// that follow are not part of it. Empty when the value names no usable file.
QString fromContentDisposition(const QByteArray &value);

// The last path segment of the address, decoded; empty when there is none.
QString fromAddress(const QUrl &address);

// The proposal: the Content-Disposition name, or the address's name when the
// value is empty or names no usable file.
QString proposed(const QByteArray &contentDisposition, const QUrl &address);

// Reduces a name to a plain file name: drops any folder part ("/" and "\"),
// control and bidirectional control characters, characters that Windows does not
// allow in file names and trailing dots and blanks; puts "_" before a Windows
// device name (CON, NUL.txt, ...); shortens a name of more than 255 UTF-8 bytes
// before its extension. Empty when nothing usable is left ("." and "..").
QString plainFileName(const QString &name);

} // namespace DownloadName
