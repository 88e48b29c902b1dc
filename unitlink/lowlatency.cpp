/*
 * Sets and clears the Linux driver's low-latency flag on an open QSerialPort by reading its
 * serial_struct through TIOCGSERIAL, changing the flag and writing it back through TIOCSSERIAL.
 * Both ioctls go through driverCalls(). request returns true only when it turned the flag on
 * itself; elsewhere request returns false and release does nothing.
 */
#include "lowlatency.h"

#include <QSerialPort>

#ifdef __linux__
#include <sys/ioctl.h>
#endif

namespace LowLatency {

#ifdef __linux__

namespace {

    int readSettings(int fd, serial_struct* settings)
    {
        return ioctl(fd, TIOCGSERIAL, settings);
    }

    int writeSettings(int fd, const serial_struct* settings)
    {
        return ioctl(fd, TIOCSSERIAL, settings);
    }

} // namespace

DriverCalls& driverCalls()
{
    // Created once; every caller gets the same object, so replacing its members changes every
    // later request and release.
    static DriverCalls calls { readSettings, writeSettings };
    return calls;
}

bool request(const QSerialPort& port)
{
    const int fd = port.handle();
    serial_struct settings {};
    if (fd < 0 || driverCalls().read(fd, &settings) != 0)
        return false;
    // Already set: report false, leaving the flag as it is.
    if (settings.flags & ASYNC_LOW_LATENCY)
        return false;
    settings.flags |= ASYNC_LOW_LATENCY;
    return driverCalls().write(fd, &settings) == 0;
}

void release(const QSerialPort& port)
{
    const int fd = port.handle();
    serial_struct settings {};
    if (fd < 0 || driverCalls().read(fd, &settings) != 0)
        return;
    if (!(settings.flags & ASYNC_LOW_LATENCY))
        return;
    settings.flags &= ~ASYNC_LOW_LATENCY;
    // A refusal leaves nothing else to do: the port is being closed.
    driverCalls().write(fd, &settings);
}

#else

bool request(const QSerialPort&)
{
    return false;
}

void release(const QSerialPort&)
{
}

#endif

} // namespace LowLatency
