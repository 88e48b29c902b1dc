// unit-simulator: publishes simulated devices (a connector board with a unit, or
// what the options ask for) as pseudo-terminals in a ports directory and runs them
// until it is stopped with SIGINT or SIGTERM.

#include "devicebench.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// One static stream is shared by every printout, so the whole port listing leaves at the single
// flush at the end.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns 2 for use as the exit status. The port check lambda below calls it only for the message
// and makes main return 1 instead.
int fail(const QString& message)
{
    QTextStream(stderr) << "unit-simulator: " << message << '\n';
    return 2;
}

// "MODE:COMMAND[:FRAME[+]][:N]", e.g. "corrupt:e:3", "noanswer:E:100+", "cut:A:1:2".
bool parseFault(const QString& text, Fault* fault)
{
    // Two to four colon-separated parts, with a non-empty command. For example, "cut:A:1:2" gives
    // mode CutShort, command "A", frame 1 and count 2.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 4 || parts.at(1).isEmpty())
        return false;
    static const QStringList modes = { "corrupt", "drop", "noanswer", "cut", "garbage", "digit",
        "silent", "refuse", "stayaway", "stray", "vanish" };
    // The list position is cast straight to Fault::Mode, so this order must match the enum:
    // "digit" is index 5, AlterDigit.
    const int mode = modes.indexOf(parts.at(0));
    if (mode < 0)
        return false;
    fault->mode = Fault::Mode(mode);
    fault->command = parts.at(1).toLatin1();
    // Defaults used when no frame part is given: noanswer is persistent and an "e" fault aims at
    // the write echo's value digit.
    fault->persistent = fault->mode == Fault::NoAnswer;
    fault->byteIndex = fault->command == "e" ? 5 : 0;
    if (fault->mode == Fault::AlterDigit)
        fault->byteIndex = Fault::differingCopies(fault->command).byteIndex;
    // With a frame part, persistence comes only from a trailing "+": "noanswer:E:100+" is
    // persistent, while "noanswer:E:3" is not. Frame 0, negative frames and non-numbers are
    // rejected.
    if (parts.size() > 2) {
        QString frame = parts.at(2);
        fault->persistent = frame.endsWith(QLatin1Char('+'));
        if (fault->persistent)
            frame.chop(1);
        bool ok = false;
        fault->occurrence = frame.toInt(&ok);
        if (!ok || fault->occurrence < 1)
            return false;
    }
    // The fourth part's meaning depends on the mode: count for cut and refuse, milliseconds for
    // stray, and byte index for the rest. For stream faults the frame is the stream number, so
    // "corrupt:stream:2:40" spoils character 40 of the second stream.
    if (parts.size() > 3) {
        bool ok = false;
        const int n = parts.at(3).toInt(&ok);
        if (!ok || n < 0)
            return false;
        if (fault->mode == Fault::CutShort || fault->mode == Fault::Refuse)
            fault->count = n;
        else if (fault->mode == Fault::StrayByte)
            fault->delayMs = n;
        else
            fault->byteIndex = n;
    }
    return true;
}

// "di:PIN:0|1", "do:PIN", "ai:CHANNEL:VOLTS", "ao:OUTPUT:LEVEL:VOLTS" (outputs from 1).
bool parseIoFault(const QString& text, UnitIo* io)
{
    // split always yields at least one part, so parts.at(0) is safe to read. value(1) gives an
    // empty pin name when the second part is missing.
    const QStringList parts = text.split(QLatin1Char(':'));
    const QByteArray pin = parts.value(1).toLatin1();
    bool ok = true;
    bool okMore = true;
    // The level must be exactly "0" or "1", and the result also depends on whether the unit's I/O
    // accepts the pin.
    if (parts.at(0) == QLatin1String("di") && parts.size() == 3) {
        const QString level = parts.at(2);
        return (level == QLatin1String("0") || level == QLatin1String("1"))
            && io->stickDigitalInput(pin, level == QLatin1String("1"));
    }
    if (parts.at(0) == QLatin1String("do") && parts.size() == 2)
        return io->killDigitalOutput(pin);
    if (parts.at(0) == QLatin1String("ai") && parts.size() == 3) {
        const int channel = parts.at(1).toInt(&ok);
        const double volts = parts.at(2).toDouble(&okMore);
        return ok && okMore && io->offsetAnalogInput(channel, volts);
    }
    // Outputs are numbered from 1 on the command line and passed on from 0: "ao:2:..." addresses
    // output index 1.
    if (parts.at(0) == QLatin1String("ao") && parts.size() == 4) {
        const int output = parts.at(1).toInt(&ok);
        bool okLevel = false;
        const int level = parts.at(2).toInt(&okLevel);
        const double volts = parts.at(3).toDouble(&okMore);
        return ok && okLevel && okMore && io->spoilAnalogOutput(output - 1, level, volts);
    }
    return false;
}

// An absent option succeeds and leaves *value as the caller set it. Base 0 reads a "0x" prefix as
// hex and a leading 0 as octal. Negative values are refused.
bool parseNumber(const QCommandLineParser& parser, const QString& name, qint64* value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *value = parser.value(name).toLongLong(&ok, 0);
    return ok && *value >= 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("unit-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates a connector board with a unit (and more ports) on pseudo-terminals.\n"
        "Each port is a link named after it in the ports directory; start the tool with\n"
        "PROGRAMMING_TOOL_PORTS_DIR set to that directory. Stop with Ctrl-C (SIGINT) or\n"
        "SIGTERM (or SIGHUP); the links are removed.\n\n"
        "Without options: board ttySIM0 with a classic unit of identity code 02 (application\n"
        "running, autostart marker set) on ttySIM1, powered by the board, at 115200 baud\n"
        "with 1 ms latency."));
    parser.addHelpOption();
    const QList<QCommandLineOption> options = {
        { "ports-dir", "Directory for the port links (created when missing; required).", "dir" },
        { "unit",
            "Unit family and identity code: classic:01..04 (default classic:02), "
            "vx6:06 or vx6:07, product33 (classic 02 of generation 2 with product code 33, "
            "its configuration and its inputs and outputs on the board's pins), or none.",
            "family:code" },
        { "product-code", "Classic unit: product code at EEPROM FC2 (0..255), or 'unreadable'.",
            "code" },
        { "write-once",
            "Classic unit: an EEPROM cell (hex address, e.g. FE8) that keeps the first value "
            "written to it and ignores every later write; repeatable.",
            "address" },
        { "snapshot-entries",
            "Product 33 unit: its input snapshot reports only this many entries (of 18).", "n" },
        { "io-fault",
            "Product 33 unit, repeatable: di:PIN:0|1 (digital input stuck), do:PIN (dead "
            "digital output), ai:CHANNEL:VOLTS (analog input reads high by VOLTS), "
            "ao:OUTPUT:LEVEL:VOLTS (analog output 1..6 off by VOLTS at that level).",
            "fault" },
        { "no-board", "No connector board: the unit is always powered." },
        { "second-board", "A second connector board (ttySIM4)." },
        { "second-unit", "A second classic unit of code 02, always powered (ttySIM5)." },
        { "second-unit-on-board",
            "The second unit is attached to the board (answers after power-up)." },
        { "silent",
            "Extra ports that never answer (ttySIM2, ttySIM3, ...; at most 2 before "
            "the names of the second devices).",
            "count" },
        { "board-name", "Port name of the board (default ttySIM0).", "name" },
        { "unit-name", "Port name of the unit (default ttySIM1).", "name" },
        { "bootloader", "The unit runs its bootloader after power-on." },
        { "app-invalid", "The application is invalid (two different checksums, never started)." },
        { "app-version",
            "Application version text (12 characters; the identity code is the third "
            "\".\"-group, at positions 7-8 counted from 0).",
            "text" },
        { "boot-version", "Bootloader version text.", "text" },
        { "app-crc",
            "Application checksum, 4 hex digits (\"482A\" with --bootloader and code 02: "
            "the read does not start the application).",
            "hex" },
        { "boot-crc", "Bootloader checksum, 4 hex digits.", "hex" },
        { "eeprom-crc", "EEPROM checksum, 4 hex digits.", "hex" },
        { "coprocessor",
            "Coprocessor checksum (8 characters), or 'unknown' (no coprocessor), "
            "or 'echo' (only the echo comes back).",
            "crc" },
        { "hardware-serial", "Hardware serial number.", "n" },
        { "generation",
            "Generation of the unit (1 to 7): the first group of the hardware serial "
            "number (3 gives 30203, serial number 03.02.03-...).",
            "g" },
        { "middle", "The four middle characters of the serial number.", "text" },
        { "sequence", "Running number of the serial number.", "n" },
        { "starts", "Start counter.", "n" },
        { "operating-time", "Four operating time words, comma separated.", "a,b,c,d" },
        { "eeprom-size", "EEPROM size field.", "n" },
        { "app-pages", "Application pages field.", "n" },
        { "no-marker", "The autostart marker is not set." },
        { "baud", "Baud rate of the lines; 0 delivers bytes at once (default 115200).", "rate" },
        { "latency", "Answer latency in ms, like a USB adapter's latency timer (default 1).",
            "ms" },
        { "echo-lag",
            "Classic unit: hold back the echo of the last N bytes of each EEPROM "
            "write frame until the next byte comes in.",
            "n" },
        { "restart-pause",
            "VX6 unit: ms from a restart command until the port is back "
            "(default 1500).",
            "ms" },
        { "fault",
            "A fault of the unit, repeatable: MODE:COMMAND[:FRAME[+]][:N] with MODE "
            "corrupt, drop, digit (another hex digit), silent (hangs from there on; N: "
            "byte index), cut (N: bytes), noanswer, garbage, refuse (N: times, for fi), "
            "stayaway (VX6 r or b), stray (N: ms after the answer), vanish (the port goes "
            "away for good); '+' after FRAME: that "
            "frame and every later one. COMMAND 'stream' (bootloader) or 'records' "
            "(coprocessor): FRAME is the stream, N the position of the character whose echo "
            "is spoiled.",
            "fault" },
        { "board-fault",
            "A fault of the board, same form (COMMAND e.g. v, oa, ds1, setpin); also "
            "refuse:setpin:FRAME:TIMES (TIMES pin settings from the FRAME-th on end in '?').",
            "fault" },
        { "record", "At exit, write what the devices received and their state as JSON.", "file" },
    };
    parser.addOptions(options);
    parser.process(app);

    // Every other check comes before the bench exists, so a bad option ends the program before any
    // port is published.
    if (!parser.isSet("ports-dir"))
        return fail(QStringLiteral("--ports-dir is required (see --help)"));

    // Contents of the unit.
    QString family = QStringLiteral("classic");
    QByteArray code = "02";
    bool withUnit = true;
    // "none" drops the unit. Otherwise FAMILY[:CODE] is read, where "vx6" alone means code 06 and
    // "classic" alone means 02. The code must be exactly two characters, so "classic:3" is
    // refused.
    if (parser.isSet("unit")) {
        const QString choice = parser.value("unit");
        if (choice == QLatin1String("none")) {
            withUnit = false;
        } else if (choice == QLatin1String("product33")) {
            family = QStringLiteral("product33");
        } else {
            const QStringList parts = choice.split(QLatin1Char(':'));
            family = parts.at(0);
            if (parts.size() > 1)
                code = parts.at(1).toLatin1();
            else
                code = family == QLatin1String("vx6") ? "06" : "02";
            if ((family != QLatin1String("classic") && family != QLatin1String("vx6"))
                || code.size() != 2)
                return fail(QStringLiteral("--unit takes classic:CODE, vx6:CODE or none"));
        }
    }
    // The family picks the starting contents; the options below only override single fields of it.
    UnitContents contents = family == QLatin1String("vx6") ? UnitContents::vx6(code)
        : family == QLatin1String("product33")             ? UnitContents::product33()
                                                           : UnitContents::classic(code);
    // These three options are plain switches, so each field is set whether or not its option was
    // given.
    contents.startsInBootloader = parser.isSet("bootloader");
    contents.applicationValid = !parser.isSet("app-invalid");
    contents.autostartMarker = !parser.isSet("no-marker");
    if (parser.isSet("app-version"))
        contents.applicationVersion = parser.value("app-version").toLatin1();
    if (parser.isSet("boot-version"))
        contents.bootloaderVersion = parser.value("boot-version").toLatin1();
    if (parser.isSet("app-crc"))
        contents.applicationChecksum = parser.value("app-crc").toLatin1();
    if (parser.isSet("boot-crc"))
        contents.bootloaderChecksum = parser.value("boot-crc").toLatin1();
    if (parser.isSet("eeprom-crc"))
        contents.eepromChecksum = parser.value("eeprom-crc").toLatin1();
    if (parser.isSet("coprocessor")) {
        const QString value = parser.value("coprocessor");
        if (value == QLatin1String("unknown"))
            contents.coprocessor = UnitContents::Coprocessor::Unknown;
        else if (value == QLatin1String("echo"))
            contents.coprocessor = UnitContents::Coprocessor::EchoOnly;
        else
            contents.coprocessorChecksum = value.toLatin1();
    }
    if (parser.isSet("middle"))
        contents.middleCharacters = parser.value("middle").toLatin1();
    // -1 marks an absent option: parseNumber leaves it untouched, so apply() is skipped. It is
    // reset before each option so one value cannot leak into the next.
    qint64 number = -1;
    struct NumberOption {
        const char* name;
        std::function<void(qint64)> apply;
        qint64 maximum;
    };
    // Each entry pairs an option with its field and upper bound: for example, --echo-lag accepts 0
    // to 6 and --restart-pause 0 to 60000.
    const QList<NumberOption> numbers = {
        { "hardware-serial", [&](qint64 n) { contents.hardwareSerial = quint32(n); },
            0xFFFFFFFFLL },
        { "sequence", [&](qint64 n) { contents.sequenceNumber = quint32(n); }, 0xFFFFFFFFLL },
        { "starts", [&](qint64 n) { contents.starts = quint16(n); }, 0xFFFF },
        { "eeprom-size", [&](qint64 n) { contents.eepromSize = quint16(n); }, 0xFFFF },
        { "app-pages", [&](qint64 n) { contents.applicationPages = quint16(n); }, 0xFFFF },
        { "echo-lag", [&](qint64 n) { contents.writeEchoLagBytes = int(n); }, 6 },
        { "snapshot-entries", [&](qint64 n) { contents.io.snapshotEntries = int(n); }, 18 },
        { "restart-pause", [&](qint64 n) { contents.restartPauseMs = int(n); }, 60000 },
    };
    for (const NumberOption& option : numbers) {
        number = -1;
        if (!parseNumber(parser, option.name, &number) || number > option.maximum)
            return fail(QStringLiteral("--%1 takes a number from 0 to %2")
                            .arg(QLatin1String(option.name))
                            .arg(option.maximum));
        if (number >= 0)
            option.apply(number);
    }
    // Runs after --hardware-serial and keeps only that value's last four digits: a serial of 20203
    // with generation 3 becomes 30000 + 203 = 30203.
    if (parser.isSet("generation")) {
        bool ok = false;
        const int generation = parser.value("generation").toInt(&ok);
        if (!ok || generation < 1 || generation > 7)
            return fail(QStringLiteral("--generation takes a number from 1 to 7"));
        contents.hardwareSerial = quint32(generation) * 10000 + contents.hardwareSerial % 10000;
    }
    // Exactly four words, each read with base 0 and capped at 65535.
    if (parser.isSet("operating-time")) {
        const QStringList words = parser.value("operating-time").split(QLatin1Char(','));
        if (words.size() != 4)
            return fail(QStringLiteral("--operating-time takes four numbers"));
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            const uint value = words.at(i).toUInt(&ok, 0);
            if (!ok || value > 0xFFFF)
                return fail(QStringLiteral("--operating-time takes four numbers up to 65535"));
            contents.operatingTime[size_t(i)] = quint16(value);
        }
    }

    // "unreadable" is tested before the number; anything else must be 0 to 255, with "0x" allowed.
    if (parser.isSet("product-code")) {
        const QString value = parser.value("product-code");
        bool ok = false;
        const uint productCode = value.toUInt(&ok, 0);
        if (value == QLatin1String("unreadable"))
            contents.productCodeReadable = false;
        else if (ok && productCode <= 0xFF)
            contents.productCode = quint8(productCode);
        else
            return fail(QStringLiteral("--product-code takes 0 to 255 or 'unreadable'"));
    }
    // Each address is read as hex and must lie inside the unit's EEPROM: "FE8" is 4072. Repeated
    // addresses are appended as given.
    for (const QString& text : parser.values("write-once")) {
        bool ok = false;
        const int address = text.toInt(&ok, 16);
        if (!ok || address < 0 || address >= contents.eepromBytes())
            return fail(QStringLiteral("--write-once takes an EEPROM address in hex"));
        contents.writeOnceCells.append(address);
    }
    // Only contents with fitted I/O take these faults; the first one that cannot be applied ends
    // the program.
    for (const QString& text : parser.values("io-fault")) {
        if (!contents.io.fitted || !parseIoFault(text, &contents.io))
            return fail(QStringLiteral("cannot apply --io-fault %1 (see --help; needs --unit "
                                       "product33)")
                            .arg(text));
    }

    // Without --baud or --latency the Pacing defaults stay in place. A baud of 0 passes the check
    // and is listed as unpaced.
    Pacing pacing;
    qint64 baud = pacing.baudRate;
    qint64 latency = pacing.latencyMs;
    if (!parseNumber(parser, "baud", &baud) || baud > 4000000)
        return fail(QStringLiteral("--baud takes a rate (0 for no pacing)"));
    if (!parseNumber(parser, "latency", &latency) || latency > 1000)
        return fail(QStringLiteral("--latency takes milliseconds from 0 to 1000"));
    pacing.baudRate = int(baud);
    pacing.latencyMs = int(latency);

    // Faults are only parsed and validated here; they are attached by port name after every port
    // exists.
    QList<Fault> unitFaults;
    QList<Fault> boardFaults;
    for (const QString& text : parser.values("fault")) {
        Fault fault;
        if (!parseFault(text, &fault))
            return fail(QStringLiteral("cannot read --fault %1 (see --help)").arg(text));
        unitFaults.append(fault);
    }
    for (const QString& text : parser.values("board-fault")) {
        Fault fault;
        if (!parseFault(text, &fault))
            return fail(QStringLiteral("cannot read --board-fault %1 (see --help)").arg(text));
        boardFaults.append(fault);
    }
    // Silent ports are named from ttySIM2 upward, so a count of 3 or more also takes ttySIM4, the
    // name --second-board uses.
    qint64 silentCount = 0;
    if (!parseNumber(parser, "silent", &silentCount) || silentCount > 32)
        return fail(QStringLiteral("--silent takes a count up to 32"));

    // SIGINT and SIGTERM are taken by sigwait() below; block them before the
    // devices' thread starts so that it inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP); // the terminal it was started from went away
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Created after the mask is set, so any thread it starts inherits the blocked signals.
    DeviceBench bench(parser.value("ports-dir"), pacing);
    const bool withBoard = !parser.isSet("no-board");
    const QString boardName = parser.value("board-name").isEmpty() ? QStringLiteral("ttySIM0")
                                                                   : parser.value("board-name");
    const QString unitName = parser.value("unit-name").isEmpty() ? QStringLiteral("ttySIM1")
                                                                 : parser.value("unit-name");
    // Prints why a port failed but returns the flag, so the caller can exit with status 1.
    auto check = [](bool added, const QString& name) {
        if (!added)
            fail(QStringLiteral("port %1 could not be published").arg(name));
        return added;
    };
    // The board is added before the unit because the unit names the board it hangs on; an empty
    // board name leaves the unit without one.
    if (withBoard && !check(bench.addConnectorBoard(boardName), boardName))
        return 1;
    if (withUnit
        && !check(bench.addUnit(unitName, contents, withBoard ? boardName : QString()), unitName))
        return 1;
    for (int i = 0; i < silentCount; ++i) {
        const QString name = QStringLiteral("ttySIM%1").arg(2 + i);
        if (!check(bench.addSilentPort(name), name))
            return 1;
    }
    if (parser.isSet("second-board") && !check(bench.addConnectorBoard("ttySIM4"), "ttySIM4"))
        return 1;
    // The second unit goes on the first board only when a board exists; otherwise it gets an empty
    // board name, like --no-board.
    if (parser.isSet("second-unit") || parser.isSet("second-unit-on-board")) {
        const QString board
            = parser.isSet("second-unit-on-board") && withBoard ? boardName : QString();
        if (!check(bench.addUnit("ttySIM5", UnitContents::classic("02"), board), "ttySIM5"))
            return 1;
    }
    // Unit faults go to the unit's port name and board faults to the board's, whichever devices
    // were actually added.
    for (const Fault& fault : unitFaults)
        bench.addFault(unitName, fault);
    for (const Fault& fault : boardFaults)
        bench.addFault(boardName, fault);

    out() << "Ports in " << bench.portsDir() << " ("
          << (pacing.baudRate > 0 ? QStringLiteral("%1 baud").arg(pacing.baudRate)
                                  : QStringLiteral("unpaced"))
          << ", latency " << pacing.latencyMs << " ms):\n";
    // The board and unit names are checked first, so a custom name equal to ttySIM4 or ttySIM5 is
    // listed as the board or unit.
    for (const QString& name : bench.portNames()) {
        QString what;
        if (name == boardName && withBoard)
            what = QStringLiteral("connector board");
        else if (name == unitName && withUnit)
            what = QStringLiteral("%1 unit %2, %3")
                       .arg(family, QString::fromLatin1(contents.identityCode()),
                           contents.startsInBootloader ? "bootloader" : "application");
        else if (name == QLatin1String("ttySIM4"))
            what = QStringLiteral("second connector board");
        else if (name == QLatin1String("ttySIM5"))
            what = QStringLiteral("second unit");
        else
            what = QStringLiteral("silent");
        out() << "  " << name << "  " << what << '\n';
    }
    for (const Fault& fault : unitFaults)
        out() << "  fault of " << unitName << ": " << fault.describe() << '\n';
    for (const Fault& fault : boardFaults)
        out() << "  fault of " << boardName << ": " << fault.describe() << '\n';
    out() << "Start the tool with PROGRAMMING_TOOL_PORTS_DIR=" << bench.portsDir()
          << "; stop with Ctrl-C.\n";
    out().flush();

    int signal = 0;
    // Blocks the main thread until one of the three blocked signals arrives; which one came is not
    // used.
    sigwait(&stopSignals, &signal);

    // Written after the signal, while the bench still exists. A failed write is reported, but the
    // exit status stays 0.
    if (parser.isSet("record")) {
        QFile file(parser.value("record"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bench.summaryJson()) < 0)
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    }
    return 0;
}
