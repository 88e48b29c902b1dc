#pragma once

#include <QString>
#include <QStringList>

// The one place where serial ports are enumerated and their device paths found.
// Normally these are the platform's ports. On systems other than Windows, when the
// environment variable PROGRAMMING_TOOL_PORTS_DIR names a directory, every entry of
// that directory is a port instead (a link to a tty device, named by the entry's
// name): a bench of simulated devices on pseudo-terminals is then found and opened
// exactly like real USB serial ports, and the machine's own serial lines (which may
// be a system console) are left alone. An entry that disappears is a port that
// disappears, like the USB serial port of a unit that restarts.
namespace SerialPorts {

// Names of the serial ports present now, in a stable order.
QStringList available();

// The device path to open for a port name from available().
QString systemLocation(const QString &portName);

} // namespace SerialPorts
