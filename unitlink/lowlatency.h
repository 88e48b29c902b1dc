#pragma once

class QSerialPort;

#ifdef __linux__
#include <linux/serial.h>
#endif

// Low-latency mode of a serial port on Linux. Most USB serial adapters hold received
// bytes back for their latency timer (16 ms from the factory), so every echoed byte of
// an exchange costs that much; in low-latency mode common adapter drivers pass bytes on
// after 1 ms. The driver keeps the mode after the port is closed, so the link puts it
// back as it found it. Elsewhere these functions do nothing.
namespace LowLatency {

#ifdef __linux__
// The two driver calls that read and write the serial settings of an open port, in one
// place so that tests can stand in for the driver. Each returns 0 on success and -1
// when the driver refuses, as the system calls do; pseudo-terminals refuse both.
struct DriverCalls {
    int (*read)(int fd, serial_struct* settings);
    int (*write)(int fd, const serial_struct* settings);
};

// The calls in use: the driver's own unless a test has replaced them.
DriverCalls& driverCalls();
#endif

// Asks the driver of the open port for low-latency mode, leaving its other settings
// as they are. Returns true when it switched the mode on, so that release has to switch
// it off again; false when the mode was on already or the driver refused (the port then
// works as it is).
bool request(const QSerialPort& port);

// Switches low-latency mode off again on the open port, its other settings as they are
// now.
void release(const QSerialPort& port);

} // namespace LowLatency
