#include "downloadname.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QUrl>

namespace {

struct Parameter
{
    QString name;
    QByteArray value;
};

// Splits the parameters of a Content-Disposition value ("attachment; a=b; c="d;e"")
// into name and value pairs. Quoted values may hold ";" and backslash escapes;
// anything between a closing quote and the next ";" is ignored. The disposition
// type before the first ";" is skipped.
QList<Parameter> parameters(const QByteArray &value)
{
    QList<Parameter> result;
    int pos = value.indexOf(';');
    while (pos >= 0 && pos < value.size()) {
        ++pos; // past ';'
        const int equals = value.indexOf('=', pos);
        const int nextSemicolon = value.indexOf(';', pos);
        if (equals < 0)
            break;
        if (nextSemicolon >= 0 && nextSemicolon < equals) {
            pos = nextSemicolon; // a parameter without a value
            continue;
        }
        Parameter parameter;
        parameter.name = QString::fromLatin1(value.mid(pos, equals - pos)).trimmed().toLower();
        pos = equals + 1;
        while (pos < value.size() && (value.at(pos) == ' ' || value.at(pos) == '\t'))
            ++pos;
        if (pos < value.size() && value.at(pos) == '"') {
            ++pos;
            while (pos < value.size() && value.at(pos) != '"') {
                if (value.at(pos) == '\\' && pos + 1 < value.size())
                    ++pos;
                parameter.value.append(value.at(pos));
                ++pos;
            }
            pos = value.indexOf(';', pos);
        } else {
            const int end = value.indexOf(';', pos);
            parameter.value = value.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end;
        }
        result.append(parameter);
    }
    return result;
}

// Decodes an extended value charset'language'percent-encoded-text; empty when the
// character set is unknown.
QString decodeExtendedValue(const QByteArray &value)
{
    const int firstQuote = value.indexOf('\'');
    const int secondQuote = firstQuote < 0 ? -1 : value.indexOf('\'', firstQuote + 1);
    if (secondQuote < 0)
        return QString();
    const QByteArray charset = value.left(firstQuote).trimmed();
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(secondQuote + 1));
    if (charset.compare("UTF-8", Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(bytes);
    if (charset.compare("ISO-8859-1", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(bytes);
    if (QTextCodec *codec = QTextCodec::codecForName(charset))
        return codec->toUnicode(bytes);
    return QString();
}


// Longest file name, in bytes of its UTF-8 form, that the usual file systems accept.
constexpr int maxFileNameBytes = 255;

// Characters that reorder the text around them: "invoice<U+202E>fdp.exe" shows as
// "invoiceexe.pdf" and hides a program behind a document's name.
bool isBidiControl(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e)
        || (u >= 0x2066 && u <= 0x2069);
}

// Blanks of every script count: a name cut to "report.pdf" followed by an ideographic
// or no-break space would be saved with an extension that no program claims.
QString withoutTrailingDotsAndBlanks(QString name)
{
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.back().isSpace()))
        name.chop(1);
    return name;
}

// Windows opens a device instead of a file for these names, with any extension
// ("con.txt", "Nul.tar.gz") and blanks before it.
bool isReservedDeviceName(const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));
    return reserved.match(base).hasMatch();
}

// Cuts a name that is longer than maxFileNameBytes in UTF-8 before its extension,
// which is kept, and never inside a character. A name whose extension alone
// leaves no room is cut at its end.
QString shortened(const QString &name)
{
    if (name.toUtf8().size() <= maxFileNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    int budget = maxFileNameBytes - extension.toUtf8().size();
    if (budget < 1) {
        extension.clear();
        budget = maxFileNameBytes;
    }
    QString stem;
    int stemBytes = 0;
    for (int i = 0; i < name.size() - extension.size();) {
        // One character: a surrogate pair stands for a single four-byte character.
        const int length = name.at(i).isHighSurrogate() && i + 1 < name.size()
                && name.at(i + 1).isLowSurrogate()
            ? 2
            : 1;
        const int bytes = name.mid(i, length).toUtf8().size();
        if (stemBytes + bytes > budget)
            break;
        stem += name.mid(i, length);
        stemBytes += bytes;
        i += length;
    }
    return stem + extension;
}

} // namespace

namespace DownloadName {

QString fromContentDisposition(const QByteArray &value)
{
    QString extendedName;
    QString plainName;
    // When a server repeats a parameter (or the header), the last one counts.
    for (const Parameter &parameter : parameters(value)) {
        if (parameter.name == QLatin1String("filename*")) {
            const QString name = plainFileName(decodeExtendedValue(parameter.value));
            if (!name.isEmpty())
                extendedName = name;
        } else if (parameter.name == QLatin1String("filename")) {
            const QString name = plainFileName(QString::fromUtf8(parameter.value));
            if (!name.isEmpty())
                plainName = name;
        }
    }
    return extendedName.isEmpty() ? plainName : extendedName;
}

QString fromAddress(const QUrl &address)
{
    return plainFileName(address.fileName(QUrl::FullyDecoded));
}

QString proposed(const QByteArray &contentDisposition, const QUrl &address)
{
    const QString name = fromContentDisposition(contentDisposition);
    return name.isEmpty() ? fromAddress(address) : name;
}

QString plainFileName(const QString &name)
{
    const int lastSeparator = qMax(name.lastIndexOf(QLatin1Char('/')),
                                   name.lastIndexOf(QLatin1Char('\\')));
    QString plain;
    for (const QChar c : name.mid(lastSeparator + 1)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || isBidiControl(c))
            continue;
        // Reserved in Windows file names; ':' would also name a data stream of the file.
        if (QStringLiteral("<>:\"|?*").contains(c))
            plain.append(QLatin1Char('_'));
        else
            plain.append(c);
    }
    // Windows drops trailing dots and blanks itself, so "a.exe." would be saved as
    // "a.exe"; removed here, the save dialog shows the name the file will have.
    // "." and ".." end up empty.
    plain = withoutTrailingDotsAndBlanks(plain.trimmed());
    if (plain.isEmpty())
        return QString();
    plain = withoutTrailingDotsAndBlanks(shortened(plain));
    if (isReservedDeviceName(plain))
        plain = withoutTrailingDotsAndBlanks(shortened(QLatin1Char('_') + plain));
    return plain;
}

} // namespace DownloadName
