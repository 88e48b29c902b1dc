// The file name a web server proposes for a download, in a Content-Disposition value
// or an address, whatever they hold. The name the save dialog is offered must be a
// plain file name that lands in the folder the user picked and that Windows saves
// under exactly that name. The input is the header value, a line feed, the address.
#include "downloadname.h"

#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what, const QString& name)
{
    if (!condition) {
        std::fprintf(stderr, "not a plain file name (%s): \"%s\"\n", what, qUtf8Printable(name));
        std::abort();
    }
}

void requirePlain(const QString& name)
{
    if (name.isEmpty())
        return;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        require(u >= 0x20 && u != 0x7f, "control character", name);
        require(
            !QStringLiteral("/\\<>:\"|?*").contains(c), "separator or reserved character", name);
        // Characters that turn the text around would show another name than the file's.
        require(u != 0x200e && u != 0x200f && !(u >= 0x202a && u <= 0x202e)
                && !(u >= 0x2066 && u <= 0x2069),
            "bidirectional control", name);
    }
    require(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')),
        "trailing dot or blank", name);
    require(name.toUtf8().size() <= 255, "longer than 255 bytes", name);
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"),
        QRegularExpression::CaseInsensitiveOption);
    require(!device.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch(), "device name",
        name);
    require(DownloadName::plainFileName(name) == name, "changes when reduced again", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QByteArray disposition = lineEnd < 0 ? input : input.left(lineEnd);
    const QUrl address(lineEnd < 0 ? QString() : QString::fromUtf8(input.mid(lineEnd + 1)));

    requirePlain(DownloadName::fromContentDisposition(disposition));
    requirePlain(DownloadName::fromAddress(address));
    requirePlain(DownloadName::proposed(disposition, address));
    requirePlain(DownloadName::plainFileName(QString::fromUtf8(input)));
    return 0;
}
