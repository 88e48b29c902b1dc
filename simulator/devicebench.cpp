/*
 * Runs simulated devices behind pseudo-terminals on one background thread and lets tests add and
 * probe them from any thread. Private keeps one entry per port (the terminal, the device and, for
 * units, the board's port name), a time-ordered set of timer actions and an eventfd that wakes the
 * thread. Every public member takes the same mutex that loop() holds except while it sleeps in
 * ppoll(), so device code and probes never run at once. Devices call back into the bench through
 * the DeviceHost overrides to queue answers, schedule actions, switch attached units and solve the
 * pin network. The calls made from loop() arrive with the mutex already held, which is why those
 * overrides take no lock.
 */
#include "devicebench.h"

#include "classicunit.h"
#include "connectorboard.h"
#include "ptyport.h"
#include "silentdevice.h"
#include "vx6unit.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The devices' thread sleeps in ppoll() until a byte comes in, an answer is due to
// leave or a device's timer runs out; this slack keeps the byte times of a
// 115200 baud line (87 us a byte) instead of the default 50 us.
constexpr unsigned long timerSlackNs = 1000;
// A thread that sleeps wakes up late, by a few hundred microseconds on a busy or
// virtual machine, and the later the longer it slept. The thread wakes early (a
// fixed margin and a sixteenth of the sleep, at most wakeEarlyMost) and polls
// without sleeping for the rest, so that answers leave on time and timings
// measured against the simulator mean something.
constexpr auto wakeEarlyLeast = std::chrono::microseconds(300);
// Worked margins: a 1 ms sleep wakes 300 + 62.5 = 362.5 us early, and an 8 ms sleep wakes 800 us
// early. A 40 ms sleep would wake 2800 us early, but that is capped at 1500 us.
constexpr auto wakeEarlyMost = std::chrono::microseconds(1500);
constexpr int wakeEarlyShare = 16;

// A port name becomes one link inside the ports directory. Empty names, "." and "..", slashes and
// NUL characters are therefore refused, and so are names ending in ".new".
bool validPortName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && !name.endsWith(QLatin1String(".new"));
}

} // namespace

class DeviceBench::Private : public DeviceHost {
public:
    // The entry owns both the terminal and the device for as long as the bench keeps it.
    struct Entry {
        std::unique_ptr<PtyPort> port;
        std::unique_ptr<SimulatedDevice> device;
        QString board; // units: the connector board they are attached to
    };

    Private(const QString& portsDir, const Pacing& pacing);
    ~Private() override;

    bool add(const QString& name, std::unique_ptr<SimulatedDevice> device,
        const QString& board = QString());
    Entry* find(const QString& name) const;
    Entry* find(const SimulatedDevice* device) const;
    // Returns the device only if it is of type T, so asking for a ConnectorBoard by a unit's port
    // name gives null.
    template <class T> T* device(const QString& name) const
    {
        Entry* entry = find(name);
        return entry ? dynamic_cast<T*>(entry->device.get()) : nullptr;
    }
    void wake();
    void loop();

    // DeviceHost
    void transmit(SimulatedDevice* device, const QByteArray& bytes, SimTime earliest) override;
    void transmitPacketised(SimulatedDevice* device, const QByteArray& bytes, SimTime at) override;
    void cancelTransmission(SimulatedDevice* device) override;
    void schedule(SimTime at, std::function<void()> action) override;
    void setPortPresent(SimulatedDevice* device, bool present) override;
    void switchAttachedUnits(SimulatedDevice* board, bool on, SimTime at) override;
    IoSolution solvePins(SimulatedDevice* device) override;
    SimClock::duration latency() const override;
    qint64 benchMs(SimTime at) const override;

    // Guards every member below. loop() holds it at all times except while waiting in ppoll().
    mutable std::mutex mutex;
    QString dir;
    Pacing pace;
    // The bench's time zero, from which benchMs counts.
    SimTime origin;
    std::vector<std::unique_ptr<Entry>> entries;
    // Timer actions keyed by due time. Actions with equal times run in the order they were
    // scheduled, because emplace inserts at the end of the equal range.
    std::multimap<SimTime, std::function<void()>> timers;
    int wakeFd = -1;
    bool stopping = false;
    std::thread thread;
};

DeviceBench::Private::Private(const QString& portsDir, const Pacing& pacing)
    : dir(QDir(portsDir).absolutePath())
    , pace(pacing)
    , origin(SimClock::now())
{
    // The directory is created before any port publishes its link into it.
    QDir().mkpath(dir);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, so the thread finds dir, wakeFd and origin already set.
    thread = std::thread([this] { loop(); });
}

DeviceBench::Private::~Private()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    // Without the wake, ppoll() could keep sleeping until the next due time, or forever if nothing
    // is due.
    wake();
    // Joined before the entries are cleared, so the thread never touches a device or port while it
    // is being destroyed.
    thread.join();
    entries.clear(); // closes the terminals and removes the links
    ::close(wakeFd);
}

void DeviceBench::Private::wake()
{
    // An eventfd adds the written value to its counter and stays readable while the counter is
    // nonzero, so several wakes before the thread runs collapse into one.
    const quint64 one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
}

bool DeviceBench::Private::add(
    const QString& name, std::unique_ptr<SimulatedDevice> device, const QString& board)
{
    // Callers hold the mutex. A bad or repeated name fails before any terminal is opened. If the
    // terminal cannot be opened, the device is destroyed along with the entry and nothing is
    // added.
    if (!validPortName(name) || find(name))
        return false;
    auto entry = std::make_unique<Entry>();
    entry->port = std::make_unique<PtyPort>(name, dir);
    QString error;
    if (!entry->port->open(&error)) {
        qWarning("unit simulator: port %s not published: %s", qPrintable(name), qPrintable(error));
        return false;
    }
    entry->device = std::move(device);
    entry->board = board;
    entries.push_back(std::move(entry));
    // The running loop built its poll set before it went to sleep, so it must be woken to start
    // watching the new terminal.
    wake();
    return true;
}

DeviceBench::Private::Entry* DeviceBench::Private::find(const QString& name) const
{
    for (const auto& entry : entries) {
        if (entry->port->name() == name)
            return entry.get();
    }
    return nullptr;
}

DeviceBench::Private::Entry* DeviceBench::Private::find(const SimulatedDevice* device) const
{
    for (const auto& entry : entries) {
        if (entry->device.get() == device)
            return entry.get();
    }
    return nullptr;
}

void DeviceBench::Private::transmit(
    SimulatedDevice* device, const QByteArray& bytes, SimTime earliest)
{
    // Bytes are spaced by the byte time of the pacing in force now. A device without an entry
    // sends nothing.
    if (Entry* entry = find(device))
        entry->port->queue(bytes, earliest, pace.byteNanoseconds());
}

void DeviceBench::Private::transmitPacketised(
    SimulatedDevice* device, const QByteArray& bytes, SimTime at)
{
    if (Entry* entry = find(device))
        entry->port->queuePacketised(bytes, at, pace.byteNanoseconds(), latency());
}

void DeviceBench::Private::cancelTransmission(SimulatedDevice* device)
{
    if (Entry* entry = find(device))
        entry->port->dropQueued();
}

void DeviceBench::Private::schedule(SimTime at, std::function<void()> action)
{
    // No wake is needed when this runs on the device thread, because loop() recomputes its next
    // deadline before sleeping.
    timers.emplace(at, std::move(action));
}

void DeviceBench::Private::setPortPresent(SimulatedDevice* device, bool present)
{
    Entry* entry = find(device);
    if (!entry)
        return;
    // Closing removes the port's link. Reopening publishes it again; if that fails, only a warning
    // is given and the port stays absent.
    if (!present) {
        entry->port->close();
        return;
    }
    QString error;
    if (!entry->port->open(&error))
        qWarning("unit simulator: port %s not published again: %s", qPrintable(entry->port->name()),
            qPrintable(error));
}

void DeviceBench::Private::switchAttachedUnits(SimulatedDevice* board, bool on, SimTime)
{
    for (const auto& entry : entries) {
        if (entry->board == board->portName()) {
            if (auto* unit = dynamic_cast<SimulatedUnit*>(entry->device.get()))
                unit->setPower(on);
        }
    }
}

// Finds the board and unit that share one pin network: a unit uses the board named in its entry,
// and a board uses the first unit attached to it. Without a board the drives are a default
// BoardDrives, and without a unit the network is solved with no unit. A device with no entry gives
// an empty IoSolution.
IoSolution DeviceBench::Private::solvePins(SimulatedDevice* device)
{
    Entry* entry = find(device);
    if (!entry)
        return IoSolution();
    ConnectorBoard* board = dynamic_cast<ConnectorBoard*>(device);
    SimulatedUnit* unit = dynamic_cast<SimulatedUnit*>(device);
    if (unit && !entry->board.isEmpty())
        board = this->device<ConnectorBoard>(entry->board);
    if (board && !unit) {
        for (const auto& other : entries) {
            if (other->board == board->portName()) {
                unit = dynamic_cast<SimulatedUnit*>(other->device.get());
                if (unit)
                    break;
            }
        }
    }
    const BoardDrives drives = board ? board->drives() : BoardDrives();
    if (!unit)
        return solveIo(drives, nullptr, UnitIoState());
    return solveIo(drives, &unit->io(), unit->ioState());
}

SimClock::duration DeviceBench::Private::latency() const
{
    return std::chrono::milliseconds(pace.latencyMs);
}

qint64 DeviceBench::Private::benchMs(SimTime at) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - origin).count();
}

void DeviceBench::Private::loop()
{
    // Tightens this thread's timer slack so that ppoll() timeouts end close to the intended byte
    // times.
    prctl(PR_SET_TIMERSLACK, timerSlackNs, 0, 0, 0);
    std::vector<pollfd> fds;
    std::vector<Entry*> polled;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        SimTime now = SimClock::now();
        // Each action is moved out and erased before it runs, so an action that schedules another
        // timer cannot disturb this loop. A new timer that is already due runs in this same pass.
        while (!timers.empty() && timers.begin()->first <= now) {
            auto action = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            action();
        }
        // Read again, because the actions took time and the answers they queued may already be
        // due.
        now = SimClock::now();
        for (const auto& entry : entries)
            entry->port->writeDue(now);

        // Sleep until the next thing is due, or something comes in.
        SimTime next = SimTime::max();
        if (!timers.empty())
            next = timers.begin()->first;
        // Index 0 is always the wake eventfd. polled runs in parallel with fds and holds null at
        // index 0, so index i in one names the same port as index i in the other.
        fds.assign(1, pollfd { wakeFd, POLLIN, 0 });
        polled.assign(1, nullptr);
        for (const auto& entry : entries) {
            SimTime at;
            if (entry->port->nextDue(&at))
                next = std::min(next, at);
            // nextDue is asked of every port, open or closed, but only open terminals are polled.
            // POLLOUT is requested only while writes are blocked; otherwise a writable terminal
            // would wake the thread on every pass.
            if (entry->port->isOpen()) {
                const short events = POLLIN | (entry->port->writeBlocked() ? POLLOUT : 0);
                fds.push_back(pollfd { entry->port->master(), events, 0 });
                polled.push_back(entry.get());
            }
        }
        timespec timeout {};
        timespec* wait = nullptr;
        // With nothing due, the timeout stays null and ppoll() sleeps until a byte arrives or
        // wake() is called. Otherwise the sleep is shortened by the early margin, never below
        // zero: a deadline 2 ms away gets a 300 + 125 = 425 us margin and a 1.575 ms timeout.
        if (next != SimTime::max()) {
            const auto sleep
                = std::chrono::duration_cast<std::chrono::nanoseconds>(next - SimClock::now());
            const auto early = std::min<std::chrono::nanoseconds>(
                wakeEarlyLeast + sleep / wakeEarlyShare, wakeEarlyMost);
            const auto ns = std::max<long long>(0, (sleep - early).count());
            timeout.tv_sec = time_t(ns / 1000000000LL);
            timeout.tv_nsec = long(ns % 1000000000LL);
            wait = &timeout;
        }
        // The mutex is released during the wait so that public members can run; add() wakes the
        // thread so the new port is polled.
        lock.unlock();
        const int ready = ppoll(fds.data(), fds.size(), wait, nullptr);
        lock.lock();
        // A timeout or an interrupted call simply starts the next pass, which runs whatever timers
        // fell due.
        if (ready <= 0)
            continue;
        // Reading drains the eventfd counter so it does not stay readable and keep waking ppoll().
        if (fds[0].revents & POLLIN) {
            quint64 count;
            (void)!::read(wakeFd, &count, sizeof count);
        }
        // The time is taken once and used for every port read in this pass.
        now = SimClock::now();
        for (size_t i = 1; i < fds.size(); ++i) {
            // A port the devices closed meanwhile is not read (its descriptor is gone).
            if ((fds[i].revents & POLLIN) && polled[i]->port->master() == fds[i].fd) {
                // Taken at once, each byte with the time it has crossed the line.
                PtyPort* port = polled[i]->port.get();
                port->readIncoming(now, pace.byteNanoseconds());
                char byte;
                SimTime at;
                while (port->takeIncoming(&byte, &at))
                    polled[i]->device->receive(byte, at);
            }
        }
        // What the devices answered at once (unpaced lines) leaves now.
        now = SimClock::now();
        for (const auto& entry : entries)
            entry->port->writeDue(now);
    }
}

DeviceBench::DeviceBench(const QString& portsDir, const Pacing& pacing)
    : d(std::make_unique<Private>(portsDir, pacing))
{
}

DeviceBench::~DeviceBench() = default;

QString DeviceBench::portsDir() const
{
    return d->dir;
}

void DeviceBench::setPacing(const Pacing& pacing)
{
    // Set under the mutex because the thread reads pace whenever it queues or reads bytes.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pace = pacing;
}

Pacing DeviceBench::pacing() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->pace;
}

bool DeviceBench::addConnectorBoard(const QString& portName, const QByteArray& versionText)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->add(portName, std::make_unique<ConnectorBoard>(portName, d.get(), versionText));
}

bool DeviceBench::addUnit(
    const QString& portName, const UnitContents& contents, const QString& boardPortName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const bool attached = !boardPortName.isEmpty();
    // A board name is accepted only if it names a ConnectorBoard of this bench; a unit, a silent
    // port or an unknown name fails. The unit is told whether it is attached.
    if (attached && !d->device<ConnectorBoard>(boardPortName))
        return false;
    std::unique_ptr<SimulatedDevice> unit;
    // Any family other than Vx6 makes a ClassicUnit.
    if (contents.family == UnitContents::Family::Vx6)
        unit = std::make_unique<Vx6Unit>(portName, d.get(), contents, attached);
    else
        unit = std::make_unique<ClassicUnit>(portName, d.get(), contents, attached);
    return d->add(portName, std::move(unit), boardPortName);
}

bool DeviceBench::addSilentPort(const QString& portName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->add(portName, std::make_unique<SilentDevice>(portName, d.get()));
}

QStringList DeviceBench::portNames() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QStringList names;
    for (const auto& entry : d->entries)
        names.append(entry->port->name());
    return names;
}

QString DeviceBench::linkPath(const QString& portName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Private::Entry* entry = d->find(portName);
    // A port that exists but is closed gives an empty path, and so does an unknown name.
    return entry && entry->port->isOpen() ? entry->port->linkPath() : QString();
}

bool DeviceBench::isPortPresent(const QString& portName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Private::Entry* entry = d->find(portName);
    return entry && entry->port->isOpen();
}

void DeviceBench::addFault(const QString& portName, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (Private::Entry* entry = d->find(portName))
        entry->device->addFault(fault);
}

void DeviceBench::clearFaults(const QString& portName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (Private::Entry* entry = d->find(portName))
        entry->device->clearFaults();
}

QList<DeviceBench::FrameRecord> DeviceBench::frameRecords(const QString& portName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Private::Entry* entry = d->find(portName);
    return entry ? entry->device->records() : QList<FrameRecord>();
}

// Locks only through frameRecords, so the mutex is never taken twice.
QList<QByteArray> DeviceBench::receivedFrames(const QString& portName) const
{
    QList<QByteArray> frames;
    for (const FrameRecord& record : frameRecords(portName))
        frames.append(record.bytes);
    return frames;
}

void DeviceBench::clearRecords(const QString& portName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (Private::Entry* entry = d->find(portName))
        entry->device->clearRecords();
}

DeviceBench::BoardLed DeviceBench::led(const QString& boardPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    return board ? board->led() : BoardLed::Off;
}

QList<DeviceBench::BoardLed> DeviceBench::ledHistory(const QString& boardPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    return board ? board->ledHistory() : QList<BoardLed>();
}

bool DeviceBench::powerSwitch(const QString& boardPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    return board && board->powerSwitch();
}

QList<bool> DeviceBench::powerHistory(const QString& boardPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    return board ? board->powerHistory() : QList<bool>();
}

DeviceBench::UnitState DeviceBench::unitState(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->state() : UnitState::Unpowered;
}

bool DeviceBench::isPowered(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit && unit->isPowered();
}

int DeviceBench::restartCount(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->restarts() : 0;
}

QByteArray DeviceBench::eeprom(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->eeprom() : QByteArray();
}

void DeviceBench::setEeprom(const QString& unitPortName, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (auto* unit = d->device<SimulatedUnit>(unitPortName))
        unit->setEeprom(bytes);
}

UnitContents DeviceBench::contents(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->contents() : UnitContents();
}

UnitMemory DeviceBench::flash(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->contents().flash : UnitMemory();
}

UnitMemory DeviceBench::coprocessorMemory(const QString& unitPortName, int index) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    if (!unit)
        return UnitMemory();
    const UnitContents contents = unit->contents();
    // Index 0 or 1 picks a classic coprocessor and 2 picks the VX6 coprocessor; any other index
    // gives an empty UnitMemory.
    if (index == 0 || index == 1)
        return contents.ispCoprocessors[size_t(index)].memory;
    return index == 2 ? contents.vx6Coprocessor : UnitMemory();
}

QByteArray DeviceBench::vx6EepromData(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->vx6EepromData() : QByteArray();
}

DeviceBench::Vx6Descriptor DeviceBench::vx6Descriptor(const QString& unitPortName) const
{
    // eeprom() takes the lock itself. A block shorter than 484 bytes, which is where the value at
    // offset 480 ends, gives a descriptor of zeros.
    const QByteArray block = eeprom(unitPortName);
    Vx6Descriptor descriptor;
    if (block.size() < 484)
        return descriptor;
    // Reads four bytes most significant first, so bytes 12 34 56 78 give 0x12345678.
    auto value = [&](int offset) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | quint8(block.at(offset + i));
        return v;
    };
    descriptor.eepromChecksum = value(456);
    descriptor.eepromSize = value(460);
    descriptor.applicationChecksum = value(464);
    descriptor.applicationLength = value(468);
    descriptor.marker = value(480);
    return descriptor;
}

PinDrive DeviceBench::pinDrive(const QString& boardPortName, const QByteArray& label) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    const int index = UnitIo::pinIndex(label);
    // An unknown board or label gives a default PinDrive.
    return board && index >= 0 ? board->drives().pins[size_t(index)] : PinDrive();
}

QVector<double> DeviceBench::pinVoltages(const QString& boardPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* board = d->device<ConnectorBoard>(boardPortName);
    if (!board)
        return QVector<double>();
    // Solved from the board's side, so the first unit attached to the board takes part.
    const IoSolution solution = d->solvePins(board);
    QVector<double> volts;
    for (double v : solution.pinVolts)
        volts.append(v);
    return volts;
}

double DeviceBench::pinVoltage(const QString& boardPortName, const QByteArray& label) const
{
    const QVector<double> volts = pinVoltages(boardPortName);
    const int index = UnitIo::pinIndex(label);
    // An unknown label, or a board name that is not a board, gives 0.0.
    return index >= 0 && index < volts.size() ? volts.at(index) : 0.0;
}

UnitIoState DeviceBench::ioState(const QString& unitPortName) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto* unit = d->device<SimulatedUnit>(unitPortName);
    return unit ? unit->ioState() : UnitIoState();
}

QByteArray DeviceBench::configurationArea(const QString& unitPortName, int length) const
{
    // A negative length is treated as zero and gives an empty array.
    return eeprom(unitPortName).left(qMax(0, length));
}

QByteArray DeviceBench::receivedBytes(const QString& portName) const
{
    QByteArray bytes;
    // The records are joined in order, incomplete frames included.
    for (const FrameRecord& record : frameRecords(portName))
        bytes += record.bytes;
    return bytes;
}

QByteArray DeviceBench::summaryJson() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QJsonArray devices;
    for (const auto& entry : d->entries) {
        QJsonObject object = entry->device->summary();
        // Only units added with a board get the "board" key. "present" shows whether the port's
        // terminal is open now.
        if (!entry->board.isEmpty())
            object.insert("board", entry->board);
        object.insert("present", entry->port->isOpen());
        devices.append(object);
    }
    const QJsonObject pacing { { "baudRate", d->pace.baudRate },
        { "latencyMs", d->pace.latencyMs } };
    const QJsonObject root { { "portsDir", d->dir }, { "pacing", pacing }, { "devices", devices } };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString DeviceBench::ledName(BoardLed led)
{
    switch (led) {
    case BoardLed::Off:
        return QStringLiteral("off");
    case BoardLed::Idle:
        return QStringLiteral("idle");
    case BoardLed::Active:
        return QStringLiteral("active");
    case BoardLed::Green:
        return QStringLiteral("green");
    case BoardLed::Red:
        return QStringLiteral("red");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return QString();
}

QString DeviceBench::stateName(UnitState state)
{
    switch (state) {
    case UnitState::Unpowered:
        return QStringLiteral("unpowered");
    case UnitState::Application:
        return QStringLiteral("application");
    case UnitState::Bootloader:
        return QStringLiteral("bootloader");
    case UnitState::Restarting:
        return QStringLiteral("restarting");
    }
    return QString();
}
