#include "serialportsync.h"

#include <QSerialPort>

SerialPortSync::SerialPortSync(QObject *parent)
    : QObject(parent)
    , port(new QSerialPort(this))
{
}
