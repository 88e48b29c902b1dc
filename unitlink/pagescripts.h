#pragma once

#include <QString>

// The JavaScript statements the program evaluates on the pages. Every value that
// goes inside a JavaScript string is escaped, so that a quote, a backslash, a line
// end or a closing script tag in a unit's text reaches the page field intact and
// can never run as code; the statements otherwise keep the shape the pages expect.
namespace PageScripts {

// value escaped for use between single or double quotes of a JavaScript string.
QString escaped(const QString &value);

// "document.getElementById('<id>').value = '<value>'"
QString setFieldValue(const QString &id, const QString &value);
// "document.getElementById('<id>').value"
QString fieldValue(const QString &id);
// "document.getElementById('<id>').innerText = '<text>'"
QString setInnerText(const QString &id, const QString &text);

// The page's progress bar (image progbarImg, text percDoneSpan).
QString resetProgressBar();
QString updateProgressBar(const QString &percent);
QString completeProgressBar();
// Whole percent of done out of total as the progress bar shows it: up to six
// significant digits, cut at the decimal point (37.5 gives "37"); "0" when total
// is not greater than 0.
QString percentText(double done, double total);

} // namespace PageScripts
