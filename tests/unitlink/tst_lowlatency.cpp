// The link's request for low-latency mode on the driver of a serial port: asked for on
// opening, a refusal ignored, the driver's settings put back as they were on closing.
// A stand-in driver answers the two driver calls; the port itself is a pseudo-terminal
// with a device that answers on it, so the link is seen to work as well.
#include "lowlatency.h"
#include "ptypeer.h"
#include "serialportsync.h"

#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// The driver of the stand-in port: its settings, and whether it refuses the calls.
struct Driver {
    serial_struct settings {};
    bool refusesRead = false;
    bool refusesWrite = false;
    // A write that changed more than the flags, or a call on something not a tty.
    bool otherSettingChanged = false;
    bool calledOnNonTty = false;
};
Driver driver;

bool sameExceptFlags(const serial_struct& a, const serial_struct& b)
{
    return a.type == b.type && a.line == b.line && a.port == b.port && a.irq == b.irq
        && a.xmit_fifo_size == b.xmit_fifo_size && a.custom_divisor == b.custom_divisor
        && a.baud_base == b.baud_base && a.close_delay == b.close_delay
        && a.closing_wait == b.closing_wait && a.closing_wait2 == b.closing_wait2
        && a.io_type == b.io_type && a.hub6 == b.hub6 && a.iomem_base == b.iomem_base
        && a.iomem_reg_shift == b.iomem_reg_shift && a.port_high == b.port_high
        && a.iomap_base == b.iomap_base;
}

int readSettings(int fd, serial_struct* settings)
{
    driver.calledOnNonTty = driver.calledOnNonTty || !isatty(fd);
    if (driver.refusesRead)
        return -1;
    *settings = driver.settings;
    return 0;
}

int writeSettings(int fd, const serial_struct* settings)
{
    driver.calledOnNonTty = driver.calledOnNonTty || !isatty(fd);
    if (driver.refusesRead || driver.refusesWrite)
        return -1;
    driver.otherSettingChanged
        = driver.otherSettingChanged || !sameExceptFlags(*settings, driver.settings);
    driver.settings = *settings;
    return 0;
}

// Settings as an adapter's driver might hold them; only the flags may change.
serial_struct adapterSettings(int flags)
{
    serial_struct s {};
    s.type = 4;
    s.line = 1;
    s.xmit_fifo_size = 64;
    s.custom_divisor = 7;
    s.baud_base = 24000000;
    s.close_delay = 50;
    s.closing_wait = 3000;
    s.flags = flags;
    return s;
}

// A flag of the driver's that the link must keep as it is.
constexpr int otherFlag = ASYNC_SKIP_TEST;
constexpr int lowLatency = ASYNC_LOW_LATENCY;

enum class Refusal { None, Read, Write };
enum class Closing { ClosePort, DestroyLink };

} // namespace

Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(Closing)

class LowLatencyTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void modeWhileOpen_data();
    void modeWhileOpen();

private:
    LowLatency::DriverCalls realCalls {};
};

void LowLatencyTest::init()
{
    realCalls = LowLatency::driverCalls();
    LowLatency::driverCalls() = { readSettings, writeSettings };
    driver = Driver();
}

void LowLatencyTest::cleanup()
{
    LowLatency::driverCalls() = realCalls;
}

void LowLatencyTest::modeWhileOpen_data()
{
    QTest::addColumn<int>("flagsBefore");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<Closing>("closing");
    QTest::addColumn<int>("flagsWhileOpen");
    QTest::addColumn<int>("flagsAfter");

    QTest::newRow("mode off: on while open, off again on closing")
        << otherFlag << Refusal::None << Closing::ClosePort << (otherFlag | lowLatency)
        << otherFlag;
    QTest::newRow("mode off: off again when the open link is destroyed")
        << otherFlag << Refusal::None << Closing::DestroyLink << (otherFlag | lowLatency)
        << otherFlag;
    QTest::newRow("mode on already: left on")
        << (otherFlag | lowLatency) << Refusal::None << Closing::ClosePort
        << (otherFlag | lowLatency) << (otherFlag | lowLatency);
    QTest::newRow("driver refuses both calls (a pseudo-terminal)")
        << otherFlag << Refusal::Read << Closing::ClosePort << otherFlag << otherFlag;
    QTest::newRow("driver refuses the change")
        << otherFlag << Refusal::Write << Closing::ClosePort << otherFlag << otherFlag;
}

void LowLatencyTest::modeWhileOpen()
{
    QFETCH(int, flagsBefore);
    QFETCH(Refusal, refusal);
    QFETCH(Closing, closing);
    QFETCH(int, flagsWhileOpen);
    QFETCH(int, flagsAfter);

    const serial_struct before = adapterSettings(flagsBefore);
    driver.settings = before;
    driver.refusesRead = refusal == Refusal::Read;
    driver.refusesWrite = refusal == Refusal::Write;

    PtyPeer unit;
    QVERIFY(unit.isValid());
    unit.answer("v", "V1.0\r\n");
    auto link = std::make_unique<SerialPortSync>();
    QVERIFY(link->openPort(unit.portName()));
    QCOMPARE(driver.settings.flags, flagsWhileOpen);

    // The port works whatever the driver said.
    QCOMPARE(link->sendCommand(SerialPortSync::version), QByteArray("V1.0\r\n"));
    QVERIFY(!link->timedOut);

    if (closing == Closing::ClosePort)
        link->closePort();
    else
        link.reset();
    QCOMPARE(driver.settings.flags, flagsAfter);
    QVERIFY(sameExceptFlags(driver.settings, before));
    QVERIFY(!driver.otherSettingChanged);
    QVERIFY(!driver.calledOnNonTty);
}

QTEST_GUILESS_MAIN(LowLatencyTest)
#include "tst_lowlatency.moc"
