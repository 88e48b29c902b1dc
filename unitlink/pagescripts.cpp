/*
 * Builds JavaScript statements as plain strings. Values that go inside a quoted literal pass
 * through escaped first, while element ids are joined in as they are given. The progress-bar
 * statements address fixed element ids, and percentText turns a done/total pair into the
 * whole-percent text that updateProgressBar shows.
 */
#include "pagescripts.h"

namespace PageScripts {

QString escaped(const QString &value)
{
    QString out;
    // This only reserves room for a few escapes; a longer result makes the string grow as needed.
    out.reserve(value.size() + 8);
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        // "</script>" inside a string would end a script element of a page that
        // embeds the statement; "<\/" reads the same in JavaScript.
        case '/':
            // Only a slash right after '<' is escaped: "</script>" becomes "<\/script>", while
            // "a/b" stays as it is. The check looks at the input, where '<' is never escaped.
            out += (i > 0 && value.at(i - 1) == QLatin1Char('<')) ? QLatin1String("\\/")
                                                                   : QLatin1String("/");
            break;
        default:
            // Other control characters and the two line separators that end a
            // JavaScript line are written as escapes.
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029
                || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString setFieldValue(const QString &id, const QString &value)
{
    // id is joined in unescaped, so it has to be a plain id without quotes or backslashes; only
    // the value is escaped.
    return QStringLiteral("document.getElementById('") + id + QStringLiteral("').value = '")
           + escaped(value) + QLatin1Char('\'');
}

QString fieldValue(const QString &id)
{
    return QStringLiteral("document.getElementById('") + id + QStringLiteral("').value");
}

QString setInnerText(const QString &id, const QString &text)
{
    return QStringLiteral("document.getElementById('") + id + QStringLiteral("').innerText = '")
           + escaped(text) + QLatin1Char('\'');
}

QString resetProgressBar()
{
    return QStringLiteral("document.getElementById('progbarImg').width = 8;"
                          "document.getElementById('progbarImg').height = 8;"
                          "document.getElementById('percDoneSpan').innerText = \"\"");
}

QString updateProgressBar(const QString &percent)
{
    bool ok = false;
    const int p = percent.toInt(&ok);
    // The image is two pixels wide for each percent, so "37" gives width 74 and "100" gives 200.
    // Text that is not a whole number gives width 0, but it is still shown, escaped.
    const QString width = ok ? QString::number(2 * p) : QStringLiteral("0");
    return QStringLiteral("document.getElementById('progbarImg').width = ") + width
           + QStringLiteral(";document.getElementById('percDoneSpan').innerText = \" ")
           + escaped(percent) + QStringLiteral("%\";");
}

QString completeProgressBar()
{
    return QStringLiteral("document.getElementById('percDoneSpan').innerText = \" 100%\";");
}

QString percentText(double done, double total)
{
    const double percent = total > 0 ? done / total * 100.0 : 0.0;
    // With six significant digits, 'g' also uses exponent form for a percent of a million or more
    // (done far above total), and the integer cast below writes that out in full.
    const QString text = QString::number(percent, 'g', 6);
    // Shares far below one percent would come out in exponent form.
    if (text.contains(QLatin1Char('e')))
        return percent < 1.0 ? QStringLiteral("0") : QString::number(qint64(percent));
    const int dot = text.indexOf(QLatin1Char('.'));
    // Text without a dot is already whole: 100 gives "100".
    return dot < 0 ? text : text.left(dot);
}

} // namespace PageScripts
