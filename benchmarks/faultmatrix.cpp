// fault-matrix: runs each operation of the program (read, program a classic unit, program
// a VX6 unit, test) in the real main window against simulated devices, once per fault and
// per step, and prints one table row per run. A step is a kind of command the operation
// sends to the unit or the connector board, as the devices received them in a run without
// faults. The faults: the device falls silent at that command, garbles its answer, cuts
// it short, echoes wrongly, its port vanishes; and the page navigates away when the
// command comes in.
//
// Each row states: whether the run ended within its bound, what the user saw (a success
// or a failure box with a result code of the operation, and a log line), how the board
// was left, whether the next read of a good unit succeeds, and whether the unit holds
// only what the operation meant to write.
#include "devicebench.h"
#include "lumora.h"
#include "recordingdialogs.h"
#include "sharedvar.h"
#include "webviewwithpopup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>
#include <QWebFrame>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

const QString boardPort = QStringLiteral("ttySIM0");
const QString unitPort = QStringLiteral("ttySIM1");

// --- Images -------------------------------------------------------------------------------

QString record(quint32 address, int type, const QByteArray& data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char((address >> 8) & 0xFF));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    for (const char byte : body)
        sum = quint8(sum + quint8(byte));
    body.append(char(quint8(-sum)));
    return QLatin1Char(':') + QString::fromLatin1(body.toHex().toUpper()) + QStringLiteral("\r\n");
}

QString hexImage(const QList<QPair<quint32, QByteArray>>& blocks)
{
    QString text;
    quint32 upper = 0;
    for (const auto& block : blocks) {
        if ((block.first >> 16) != upper) {
            upper = block.first >> 16;
            QByteArray value;
            value.append(char(upper >> 8));
            value.append(char(upper & 0xFF));
            text += record(0, 4, value);
        }
        for (int offset = 0; offset < block.second.size(); offset += 16)
            text += record((block.first + offset) & 0xFFFF, 0, block.second.mid(offset, 16));
    }
    return text + record(0, 1, QByteArray());
}

QByteArray madeUpBytes(int count, quint32 seed)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.append(char(seed >> 16));
    }
    return bytes;
}

const QByteArray flashBytes = madeUpBytes(1024, 7);
const quint32 vx6FlashAddress = 0x80000000u;
const QByteArray configuration = madeUpBytes(32, 17);

QByteArray vx6EepromTail()
{
    QByteArray tail(16, '\xFF');
    tail[10] = char(0x3C);
    tail[11] = char(0x71);
    tail[13] = 0x00;
    tail[14] = 0x28;
    tail[15] = 0x00;
    return tail;
}

// The application of the product-33 unit that the test page carries.
const QByteArray testApplication = QByteArray::fromHex("0C945C000C946E000C946E000C946E00");

QString logContents()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Progamming-Tool-Logfile.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// --- Operations, steps, faults -----------------------------------------------------------

enum class Operation { Read, ProgramClassic, ProgramVx6, Test };
const Operation operations[]
    = { Operation::Read, Operation::ProgramClassic, Operation::ProgramVx6, Operation::Test };

QString operationName(Operation operation)
{
    switch (operation) {
    case Operation::Read:
        return QStringLiteral("read");
    case Operation::ProgramClassic:
        return QStringLiteral("program-classic");
    case Operation::ProgramVx6:
        return QStringLiteral("program-vx6");
    case Operation::Test:
        return QStringLiteral("test");
    }
    return QString();
}

// The first digit of the operation's result codes ("0" codes come from finding the devices).
QChar operationDigit(Operation operation)
{
    switch (operation) {
    case Operation::Read:
        return QLatin1Char('2');
    case Operation::ProgramClassic:
    case Operation::ProgramVx6:
        return QLatin1Char('3');
    case Operation::Test:
        return QLatin1Char('4');
    }
    return QLatin1Char('?');
}

enum class Kind { Silent, Garbled, Cut, WrongEcho, Vanish, Navigate };
const Kind kinds[]
    = { Kind::Silent, Kind::Garbled, Kind::Cut, Kind::WrongEcho, Kind::Vanish, Kind::Navigate };

QString kindName(Kind kind)
{
    static const char* const names[]
        = { "silent", "garbled", "cut", "wrong-echo", "vanish", "navigate" };
    return QLatin1String(names[int(kind)]);
}

struct Step {
    bool board = false; // a command to the connector board, else to the unit
    QByteArray command;
    QString name() const
    {
        QString text = QString::fromLatin1(command);
        for (QChar& c : text)
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                c = QLatin1Char('.');
        return (board ? QStringLiteral("board:") : QStringLiteral("unit:")) + text;
    }
    bool operator<(const Step& other) const
    {
        return std::tie(board, command) < std::tie(other.board, other.command);
    }
};

bool isStream(const QByteArray& command)
{
    return command == "stream" || command == "records";
}

// The simulator's fault for a step; none for navigation.
Fault faultFor(Kind kind, const Step& step)
{
    // Streams are spoiled at a character a little way in (the first record's data).
    const int position = 12;
    if (isStream(step.command)) {
        switch (kind) {
        case Kind::Silent:
            return Fault::silentFrom(position, step.command);
        case Kind::Garbled:
            return Fault::streamEchoCorrupted(position, step.command);
        case Kind::Cut:
            return Fault::streamEchoMissing(position, step.command);
        case Kind::WrongEcho:
            return Fault::streamEchoCorrupted(0, step.command);
        case Kind::Vanish: {
            Fault fault = Fault::vanish(step.command);
            fault.byteIndex = position;
            return fault;
        }
        case Kind::Navigate:
            break;
        }
        return Fault();
    }
    switch (kind) {
    case Kind::Silent: {
        Fault fault;
        fault.mode = Fault::FallSilent;
        fault.command = step.command;
        fault.byteIndex = 0;
        return fault;
    }
    case Kind::Garbled:
        return Fault::garbage(step.command);
    case Kind::Cut:
        return Fault::cutShort(step.command, 1);
    case Kind::WrongEcho: {
        Fault fault;
        fault.mode = Fault::CorruptByte;
        fault.command = step.command;
        fault.byteIndex = 0;
        return fault;
    }
    case Kind::Vanish:
        return Fault::vanish(step.command);
    case Kind::Navigate:
        break;
    }
    return Fault();
}

// --- One run ------------------------------------------------------------------------------

// What the unit held, to compare with what it holds afterwards.
struct Memories {
    QByteArray eeprom;
    QByteArray flash;
    QByteArray coprocessors;
    QByteArray vx6Data;
    bool markerValid = false;
};

bool isVx6(Operation operation)
{
    return operation == Operation::ProgramVx6;
}

Memories memoriesOf(const DeviceBench& bench, Operation operation)
{
    Memories m;
    m.eeprom = bench.eeprom(unitPort);
    const quint32 flashAddress = isVx6(operation) ? vx6FlashAddress : 0;
    m.flash = bench.flash(unitPort).read(flashAddress, flashBytes.size() + 1024);
    for (int index = 0; index < 3; ++index)
        m.coprocessors += bench.coprocessorMemory(unitPort, index).read(0, 2048);
    if (isVx6(operation)) {
        m.vx6Data = bench.vx6EepromData(unitPort);
        m.markerValid = bench.vx6Descriptor(unitPort).marker == 0x000098B3u;
    } else {
        m.markerValid = m.eeprom.mid(0xFF2, 2) == QByteArray("\xB3\x98");
    }
    return m;
}

// Classic EEPROM entries a run wrote ("eAAAVV"): per address the values.
std::map<int, std::set<char>> eepromWrites(const QList<QByteArray>& frames)
{
    std::map<int, std::set<char>> writes;
    for (const QByteArray& frame : frames) {
        if (frame.size() != 6 || frame.at(0) != 'e')
            continue;
        bool ok = false, okValue = false;
        const int address = frame.mid(1, 3).toInt(&ok, 16);
        const int value = frame.mid(4, 2).toInt(&okValue, 16);
        if (ok && okValue)
            writes[address].insert(char(value));
    }
    return writes;
}

// Byte by byte: each byte of `after` is the one before, or one of the allowed ones.
QString firstUnmeant(const QByteArray& before, const QByteArray& after,
    const std::function<bool(int, char)>& allowed)
{
    for (int i = 0; i < after.size(); ++i) {
        const char was = i < before.size() ? before.at(i) : char(0xFF);
        if (after.at(i) != was && !allowed(i, after.at(i)))
            return QStringLiteral("%1=%2").arg(i, 0, 16).arg(
                quint8(after.at(i)), 2, 16, QLatin1Char('0'));
    }
    return QString();
}

struct Row {
    Row(Operation op, Kind k, const Step& s)
        : operation(op)
        , kind(k)
        , step(s)
    {
    }
    Operation operation;
    Kind kind;
    Step step;
    qint64 ms = 0;
    bool hung = false;
    QString outcome; // "ok" or the result codes shown
    bool outcomeRight = false;
    QString board; // "red-off", "green-off", "-" (not checked), or what was wrong
    bool boardRight = true;
    bool alive = false;
    QString memory; // "ok" or what was written unmeant
    bool memoryRight = true;
    bool lost() const { return !alive || !memoryRight; }
    bool survived() const { return !hung && !lost() && outcomeRight && boardRight; }
};

// Watches the runs from a thread of its own: a run that does not come back within its
// hard bound cannot be ended from inside (the main thread is the one that hangs), so the
// watchdog prints the row and the totals and ends the program.
class Watchdog {
public:
    Watchdog()
        : thread([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void arm(qint64 boundMs, const QByteArray& rowText, const QByteArray& totalsText)
    {
        std::lock_guard<std::mutex> lock(mutex);
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        armed = true;
        row = rowText;
        totals = totalsText;
        wake.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
    }
    std::function<void()> beforeExit;

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (!armed) {
                wake.wait(lock);
                continue;
            }
            if (wake.wait_until(lock, deadline) == std::cv_status::timeout && armed
                && std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stdout, "%s\n%s\n", row.constData(), totals.constData());
                std::fflush(stdout);
                if (beforeExit)
                    beforeExit();
                _exit(3);
            }
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool armed = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point deadline;
    QByteArray row;
    QByteArray totals;
    std::thread thread;
};

class Matrix {
public:
    explicit Matrix(const QString& portsDir)
        : dir(portsDir)
    {
        window = std::make_unique<lumora>();
        QCoreApplication::processEvents();
    }

    // A bench with the devices of the operation (the unit on the board).
    std::unique_ptr<DeviceBench> benchFor(Operation operation, bool withBoard = true)
    {
        bench.reset();
        auto made = std::make_unique<DeviceBench>(dir, Pacing::unpaced());
        if (withBoard)
            made->addConnectorBoard(boardPort);
        UnitContents contents;
        switch (operation) {
        case Operation::Read:
        case Operation::ProgramClassic:
            contents = UnitContents::classic("02");
            break;
        case Operation::ProgramVx6:
            contents = UnitContents::vx6("06");
            // A unit whose port enumerates again after 400 ms keeps the matrix short.
            contents.restartPauseMs = 400;
            break;
        case Operation::Test:
            contents = UnitContents::product33();
            contents.flash.write(0, testApplication);
            break;
        }
        made->addUnit(unitPort, contents, withBoard ? boardPort : QString());
        return made;
    }

    QVariant js(const QString& script) const
    {
        return window->sharedVar()->webView->page()->mainFrame()->evaluateJavaScript(script);
    }

    // Shows the operation's page; returns when its dispatch has ended (or the bound ran out).
    void showPage(Operation operation)
    {
        WebViewWithPopup* view = window->sharedVar()->webView;
        switch (operation) {
        case Operation::Read:
            view->setHtml(readFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/read.html")),
                QUrl(QStringLiteral("http://bench.invalid/read.aspx")));
            break;
        case Operation::ProgramClassic:
        case Operation::ProgramVx6: {
            const bool vx6 = operation == Operation::ProgramVx6;
            QString html = readFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/program.html"));
            QJsonObject fields;
            fields.insert(QStringLiteral("strOutputF"),
                hexImage({ { vx6 ? vx6FlashAddress : 0u, flashBytes } }));
            fields.insert(QStringLiteral("strOutputF2"), QString());
            fields.insert(QStringLiteral("strOutputF3"), QString());
            fields.insert(QStringLiteral("strOutputE"),
                vx6 ? hexImage({ { 0x0000, configuration }, { 0x27F0, vx6EepromTail() } })
                    : hexImage(
                        { { 0x000, configuration }, { 0xFE8, QByteArray::fromHex("C35A") } }));
            html.replace(QStringLiteral("<script id=\"images\"></script>"),
                QStringLiteral("<script>var images = ")
                    + QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))
                    + QStringLiteral(";</script>"));
            view->setHtml(html, QUrl(QStringLiteral("http://bench.invalid/program.aspx")));
            break;
        }
        case Operation::Test: {
            const UnitContents contents = UnitContents::product33();
            const quint16 value = contents.eepromChecksum.toUShort(nullptr, 16);
            QByteArray checksum;
            checksum += char(value & 0xFF);
            checksum += char(value >> 8);
            QUrl page
                = QUrl::fromLocalFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/test.html"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("F"),
                QString::fromLatin1(QUrl::toPercentEncoding(hexImage({ { 0, testApplication } }))));
            query.addQueryItem(QStringLiteral("E"),
                QString::fromLatin1(QUrl::toPercentEncoding(hexImage({ { 0xFE8, checksum } }))));
            page.setQuery(query);
            view->load(page);
            break;
        }
        }
    }

    // The page the user navigates to mid-operation: the read page, which also keeps what
    // the other operations' pages would be told.
    void showNavigationTarget()
    {
        QString html = readFile(QStringLiteral(SOURCE_ROOT "/tests/app/pages/read.html"));
        html.replace(QStringLiteral("var afterReadUnitCalls = [];"),
            QStringLiteral(
                "var afterReadUnitCalls = []; var otherCalls = [];"
                " function AfterProgramUnit(d) { otherCalls.push('program'); }"
                " function AfterTestUnit(d) { otherCalls.push('test'); }"
                " function BeforeProgram() { otherCalls.push('consent'); return true; }"));
        window->sharedVar()->webView->setHtml(
            html, QUrl(QStringLiteral("http://bench.invalid/next.aspx")));
    }

    // Runs the operation's page and waits for its end, at most boundMs. With a navigation
    // step, the navigation target is shown when the device receives the step's command,
    // and the wait goes on until that page's read has run.
    qint64 runPage(Operation operation, qint64 boundMs, const Step* navigateAt, bool* navigated)
    {
        WebViewWithPopup* view = window->sharedVar()->webView;
        QSignalSpy loaded(view, &QWebView::loadFinished);
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        if (navigateAt) {
            poll.setInterval(1);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                const auto records = bench->frameRecords(navigateAt->board ? boardPort : unitPort);
                for (const auto& record : records) {
                    if (record.command == navigateAt->command) {
                        poll.stop();
                        *navigated = true;
                        showNavigationTarget();
                        return;
                    }
                }
            });
            poll.start();
        }
        showPage(operation);
        while (loaded.isEmpty() && clock.elapsed() < boundMs)
            loaded.wait(50);
        poll.stop();
        if (navigateAt && *navigated) {
            while (js(QStringLiteral("typeof afterReadUnitCalls == 'undefined' ? 0 : "
                                     "afterReadUnitCalls.length"))
                        .toInt()
                    == 0
                && clock.elapsed() < boundMs)
                QTest::qWait(20);
        }
        return clock.elapsed();
    }

    // The tool is alive: a read of a good classic unit on a fresh bench succeeds.
    bool readGoodUnit()
    {
        // A unit without a board: always powered, so the check takes no power-up pause.
        bench = benchFor(Operation::Read, false);
        dialogs.clear();
        runPage(Operation::Read, 60000, nullptr, nullptr);
        return js(QStringLiteral("afterReadUnitCalls")).toList() == QVariantList { true }
        && dialogs.boxes.isEmpty();
    }

    // A run without faults: the steps, in the order the devices first received them, and
    // what the run wrote to the unit.
    QList<Step> faultFreeRun(Operation operation, qint64* ms, bool* passed)
    {
        bench = benchFor(operation);
        dialogs.clear();
        *ms = runPage(operation, 180000, nullptr, nullptr);
        *passed = succeeded(operation);
        QList<Step> steps;
        std::set<Step> seen;
        for (const bool board : { false, true }) {
            for (const auto& record : bench->frameRecords(board ? boardPort : unitPort)) {
                if (record.command.isEmpty())
                    continue;
                const Step step { board, record.command };
                if (seen.insert(step).second)
                    steps << step;
            }
        }
        const QList<QByteArray> frames = bench->receivedFrames(unitPort);
        cleanWrites[operation] = eepromWrites(frames);
        cleanAfter[operation] = memoriesOf(*bench, operation);
        return steps;
    }

    bool succeeded(Operation operation) const
    {
        switch (operation) {
        case Operation::Read:
            return js(QStringLiteral("afterReadUnitCalls")).toList() == QVariantList { true };
        case Operation::ProgramClassic:
        case Operation::ProgramVx6:
            return js(QStringLiteral("afterProgramUnitCalls")).toList() == QVariantList { true };
        case Operation::Test:
            return js(QStringLiteral("afterTestUnitCalls")).toList() == QVariantList { true };
        }
        return false;
    }

    Row run(Operation operation, Kind kind, const Step& step, qint64 boundMs)
    {
        Row row(operation, kind, step);
        bench = benchFor(operation);
        const Memories before = memoriesOf(*bench, operation);
        const bool navigation = kind == Kind::Navigate;
        if (!navigation)
            bench->addFault(step.board ? boardPort : unitPort, faultFor(kind, step));
        dialogs.clear();
        const int logBefore = logContents().size();
        bool navigated = false;
        row.ms = runPage(operation, boundMs, navigation ? &step : nullptr, &navigated);
        row.hung = row.ms >= boundMs;
        const QString newLog = logContents().mid(logBefore);

        // What the user was shown: result codes in the boxes; in a test, the boxes that
        // ask to check the setup and try again come before a repeated attempt.
        QStringList codes;
        static const QRegularExpression codePattern(QStringLiteral("\\(([0-9][0-9A-Za-z]*)\\)"));
        bool failureBox = false;
        bool finalBox = false;
        for (const auto& box : dialogs.boxes) {
            auto matches = codePattern.globalMatch(box.text);
            const bool question = box.buttons.testFlag(QMessageBox::Cancel);
            while (matches.hasNext()) {
                codes << matches.next().captured(1);
                if (!question)
                    failureBox = true;
            }
            if (!question && !codes.isEmpty())
                finalBox = true;
        }
        codes.removeDuplicates();
        const bool success = !navigation && succeeded(operation);
        bool digitsRight = true;
        for (const QString& code : codes)
            digitsRight = digitsRight
                && (code.at(0) == operationDigit(operation) || code.at(0) == QLatin1Char('0'));
        if (navigation) {
            // The operation finished on the old page; the new page's read ran afterwards,
            // and none of the old operation's calls reached the new page. A step after
            // which the operation lets no events run leaves no moment to navigate.
            const bool readRan
                = js(QStringLiteral("afterReadUnitCalls")).toList() == QVariantList { true };
            const QStringList other = js(QStringLiteral("otherCalls")).toStringList();
            row.outcome = !navigated ? QStringLiteral("no-events-after-step")
                : readRan            ? QStringLiteral("next-page-read")
                                     : QStringLiteral("next-page-not-read");
            if (!other.isEmpty())
                row.outcome += QStringLiteral(" old-writes:") + other.join(QLatin1Char(','));
            // The operation may fail once its page is gone (a test finds no images there):
            // it reports that with its own codes.
            if (!codes.isEmpty())
                row.outcome += QLatin1Char(' ') + codes.join(QLatin1Char(','));
            row.outcomeRight = (!navigated || readRan) && other.isEmpty() && digitsRight;
        } else if (success && !failureBox) {
            // A success, possibly after repeated attempts of a test.
            row.outcome = codes.isEmpty()
                ? QStringLiteral("ok")
                : QStringLiteral("ok-after:") + codes.join(QLatin1Char(','));
            row.outcomeRight = digitsRight;
        } else {
            row.outcome
                = codes.isEmpty() ? QStringLiteral("no-code") : codes.join(QLatin1Char(','));
            if (success)
                row.outcome += QStringLiteral("+success");
            // Read and program failures are logged; a test's final report is a box that
            // lists every failed attempt.
            const bool logged = !newLog.trimmed().isEmpty();
            const bool reported = operation == Operation::Test ? finalBox : logged;
            if (!reported)
                row.outcome += operation == Operation::Test ? QStringLiteral(" no-report")
                                                            : QStringLiteral(" no-log");
            row.outcomeRight = !codes.isEmpty() && digitsRight && reported && !success;
        }
        if (verbose) {
            QTextStream(stdout) << "  page: "
                                << js(QStringLiteral(
                                          "Array.prototype.map.call(document.querySelectorAll("
                                          "'input'), function (e) { return e.id + '=' + "
                                          "e.value.substr(0, 40); }).join(' ')"))
                                       .toString()
                                << '\n';
            for (const auto& box : dialogs.boxes)
                QTextStream(stdout)
                    << "  box: " << QString(box.text).replace(QLatin1Char('\n'), QLatin1Char('|'))
                    << '\n';
            for (const QString& line : newLog.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                QTextStream(stdout) << "  log: " << line << '\n';
        }

        // The board: powered off in the end wherever it still answers; released red after
        // a failure it took part in (it switched the unit on).
        const bool boardAnswers
            = !(step.board && (kind == Kind::Silent || kind == Kind::Vanish) && !navigation);
        if (!boardAnswers) {
            row.board = QStringLiteral("-");
        } else {
            const bool tookPart = bench->powerHistory(boardPort).contains(true);
            const bool off = !bench->powerSwitch(boardPort);
            const auto led = bench->led(boardPort);
            row.board = DeviceBench::ledName(led).toLower() + (off ? "-off" : "-ON");
            row.boardRight = off;
            if (tookPart && !navigation && !(success && !failureBox))
                row.boardRight = row.boardRight && led == DeviceBench::BoardLed::Red;
        }

        // The unit: nothing written that the operation did not mean to write.
        const Memories after = memoriesOf(*bench, operation);
        const Memories& clean = cleanAfter[operation];
        const auto& writes = cleanWrites[operation];
        QStringList wrong;
        const bool programming
            = operation == Operation::ProgramClassic || operation == Operation::ProgramVx6;
        const QString flashWrong = firstUnmeant(before.flash, after.flash, [&](int i, char c) {
            return programming && i < clean.flash.size() && clean.flash.at(i) == c;
        });
        if (!flashWrong.isEmpty())
            wrong << QStringLiteral("flash@") + flashWrong;
        const QString coprocessorsWrong = firstUnmeant(
            before.coprocessors, after.coprocessors, [](int, char) { return false; });
        if (!coprocessorsWrong.isEmpty())
            wrong << QStringLiteral("coprocessor@") + coprocessorsWrong;
        const QString eepromWrong = firstUnmeant(before.eeprom, after.eeprom, [&](int i, char c) {
            if (i < clean.eeprom.size() && clean.eeprom.at(i) == c)
                return true;
            const auto it = writes.find(i);
            if (it != writes.end() && it->second.count(c))
                return true;
            // The autostart marker: cleared while the unit is worked on (a classic unit's at
            // FF2, a VX6 unit's in its descriptor at 480).
            const bool marker
                = isVx6(operation) ? (i >= 480 && i < 484) : (i == 0xFF2 || i == 0xFF3);
            if (marker && c == char(0xFF))
                return true;
            return false;
        });
        if (!eepromWrong.isEmpty())
            wrong << QStringLiteral("eeprom@") + eepromWrong;
        if (isVx6(operation)) {
            const QString dataWrong
                = firstUnmeant(before.vx6Data, after.vx6Data, [&](int i, char c) {
                      return i < clean.vx6Data.size() && clean.vx6Data.at(i) == c;
                  });
            if (!dataWrong.isEmpty())
                wrong << QStringLiteral("vx6-eeprom@") + dataWrong;
        }
        // A failed programming whose main flash no longer holds what it held before and
        // does not hold the whole image must not leave the application to start.
        if (programming && !success && after.flash != before.flash && after.flash != clean.flash
            && after.markerValid)
            wrong << QStringLiteral("marker-valid-after-failed-flash");
        // A success reported while the unit does not hold the image.
        if (programming && success && after.flash != clean.flash)
            wrong << QStringLiteral("success-without-image");
        row.memory = wrong.isEmpty() ? QStringLiteral("ok") : wrong.join(QLatin1Char(' '));
        row.memoryRight = wrong.isEmpty();

        row.alive = readGoodUnit();
        if (!row.alive) {
            // Go on with a fresh window, so one lost tool does not spoil the runs after it.
            window = std::make_unique<lumora>();
            QCoreApplication::processEvents();
        }
        return row;
    }

    QString dir;
    bool verbose = false;
    RecordingDialogs dialogs;
    std::unique_ptr<lumora> window;
    std::unique_ptr<DeviceBench> bench;
    std::map<Operation, std::map<int, std::set<char>>> cleanWrites;
    std::map<Operation, Memories> cleanAfter;
};

QString rowText(const Row& row)
{
    QString verdict = row.hung ? QStringLiteral("HUNG")
        : row.lost()           ? QStringLiteral("LOST")
        : row.survived()       ? QStringLiteral("survived")
                               : QStringLiteral("WRONG");
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(operationName(row.operation), -16)
        .arg(row.step.name(), -18)
        .arg(kindName(row.kind), -10)
        .arg(row.ms, 7)
        .arg(row.outcome + (row.outcomeRight ? QString() : QStringLiteral("(!)")), -24)
        .arg(row.board + (row.boardRight ? QString() : QStringLiteral("(!)")), -12)
        .arg(row.alive ? QStringLiteral("alive") : QStringLiteral("DEAD"), -5)
        .arg(row.memory, -6)
        .arg(verdict);
}

// Totals as the last line prints them.
struct Totals {
    int tried = 0, survived = 0, hung = 0, lost = 0, wrong = 0;
    bool setupFailed = false;
    QString text(qint64 ms) const
    {
        return QStringLiteral(
            "totals: faults tried %1, survived %2, hung %3, lost %4, wrong outcome %5; %6 s")
            .arg(tried)
            .arg(survived)
            .arg(hung)
            .arg(lost)
            .arg(wrong)
            .arg(ms / 1000);
    }
    // Adds the totals line of a job; false when the line is none.
    bool add(const QString& line)
    {
        static const QRegularExpression pattern(QStringLiteral(
            "^totals: faults tried (\\d+), survived (\\d+), hung (\\d+), lost (\\d+), wrong "
            "outcome (\\d+);"));
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            return false;
        tried += match.captured(1).toInt();
        survived += match.captured(2).toInt();
        hung += match.captured(3).toInt();
        lost += match.captured(4).toInt();
        wrong += match.captured(5).toInt();
        return true;
    }
    int exitCode() const { return (hung > 0 || lost > 0 || setupFailed) ? 1 : 0; }
};

QString headerText()
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(QStringLiteral("operation"), -16)
        .arg(QStringLiteral("step"), -18)
        .arg(QStringLiteral("fault"), -10)
        .arg(QStringLiteral("ms"), 7)
        .arg(QStringLiteral("outcome"), -24)
        .arg(QStringLiteral("board"), -12)
        .arg(QStringLiteral("tool"), -5)
        .arg(QStringLiteral("memory"), -6)
        .arg(QStringLiteral("verdict"));
}

struct Options {
    bool sample = false;
    bool verbose = false;
    QStringList only;
    QStringList units; // "operation:fault" pairs a job runs (all when empty)
    QString step;
    QString fault;
};

// Runs the operations of `options` in this process, one window, rows as they come.
Totals runMatrix(const Options& options, const QString& portsDir, QTextStream& out,
    const std::function<void()>& beforeWatchdogExit)
{
    QElapsedTimer total;
    total.start();
    Totals totals;
    Matrix matrix(portsDir);
    matrix.verbose = options.verbose;
    Watchdog watchdog;
    watchdog.beforeExit = beforeWatchdogExit;

    for (const Operation operation : operations) {
        if (!options.only.isEmpty() && !options.only.contains(operationName(operation)))
            continue;
        const auto inUnits = [&](Kind kind) {
            return options.units.isEmpty()
                || options.units.contains(
                    operationName(operation) + QLatin1Char(':') + kindName(kind));
        };
        if (std::none_of(std::begin(kinds), std::end(kinds), inUnits))
            continue;
        qint64 cleanMs = 0;
        bool passed = false;
        const QList<Step> steps = matrix.faultFreeRun(operation, &cleanMs, &passed);
        QStringList names;
        for (const Step& step : steps)
            names << step.name();
        out << "# " << operationName(operation) << ": without faults " << cleanMs << " ms, "
            << (passed ? "passed" : "FAILED") << "; steps: " << names.join(QLatin1Char(' '))
            << '\n';
        out.flush();
        if (!passed || steps.isEmpty()) {
            totals.setupFailed = true;
            continue;
        }
        // The bound of a run: per attempt (a test makes up to three) the clean run and the
        // deadlines a failure may wait out (a silent board costs three tries of 3.5 s per
        // command), and a generous margin.
        const int attempts = operation == Operation::Test ? 3 : 1;
        const qint64 boundMs = attempts * (cleanMs + 60000) + 30000;
        const int n = int(steps.size());
        int k = 0;
        for (const Kind kind : kinds) {
            for (int s = 0; s < n; ++s) {
                // The sample: each kind once, at a step of its own spread over the run.
                if (options.sample && s != (k * n / 6 + int(operation)) % n)
                    continue;
                const Step& step = steps.at(s);
                if (!inUnits(kind) || (!options.step.isEmpty() && options.step != step.name())
                    || (!options.fault.isEmpty() && options.fault != kindName(kind)))
                    continue;
                Row pending(operation, kind, step);
                pending.ms = boundMs;
                pending.hung = true;
                ++totals.tried;
                Totals ifHung = totals;
                ++ifHung.hung;
                watchdog.arm(boundMs + 60000, rowText(pending).toUtf8(),
                    ifHung.text(total.elapsed()).toUtf8());
                const Row row = matrix.run(operation, kind, step, boundMs);
                watchdog.disarm();
                if (row.hung)
                    ++totals.hung;
                else if (row.lost())
                    ++totals.lost;
                else if (row.survived())
                    ++totals.survived;
                else
                    ++totals.wrong;
                out << rowText(row) << '\n';
                out.flush();
            }
            ++k;
        }
    }
    matrix.bench.reset();
    out << totals.text(total.elapsed()) << '\n';
    out.flush();
    return totals;
}

// Runs the operations in `jobs` processes of this program side by side (each with its own
// devices, ports folder and home), passing their rows on as they come and adding up
// their totals.
Totals runJobs(const Options& options, int jobs, QTextStream& out)
{
    // The work: each operation's runs of one kind of fault; longest first onto the job
    // with the least work (the weights: how long a run of each operation takes, roughly).
    const std::map<Operation, int> weight = { { Operation::Read, 2 },
        { Operation::ProgramClassic, 3 }, { Operation::ProgramVx6, 7 }, { Operation::Test, 8 } };
    QList<QPair<Operation, Kind>> work;
    for (const Operation operation : operations) {
        if (!options.only.isEmpty() && !options.only.contains(operationName(operation)))
            continue;
        for (const Kind kind : kinds)
            if (options.fault.isEmpty() || options.fault == kindName(kind))
                work << qMakePair(operation, kind);
    }
    // Runs that wait for time-outs take longest.
    const auto cost = [&](const QPair<Operation, Kind>& unit) {
        const int factor = unit.second == Kind::Silent ? 3 : unit.second == Kind::Vanish ? 2 : 1;
        return weight.at(unit.first) * factor;
    };
    std::stable_sort(work.begin(), work.end(),
        [&](const QPair<Operation, Kind>& a, const QPair<Operation, Kind>& b) {
            return cost(a) > cost(b);
        });
    QVector<QStringList> groups(qMax(1, qMin(jobs, int(work.size()))));
    QVector<int> load(groups.size(), 0);
    for (const auto& unit : work) {
        const int least = int(std::min_element(load.begin(), load.end()) - load.begin());
        groups[least] << operationName(unit.first) + QLatin1Char(':') + kindName(unit.second);
        load[least] += cost(unit);
    }

    Totals totals;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<QByteArray> buffers(groups.size());
    int running = 0;
    QEventLoop loop;
    for (int j = 0; j < groups.size(); ++j) {
        QStringList arguments { QStringLiteral("--job"), QStringLiteral("--units"),
            groups.at(j).join(QLatin1Char(',')) };
        if (options.sample)
            arguments << QStringLiteral("--sample");
        if (options.verbose)
            arguments << QStringLiteral("--verbose");
        if (!options.step.isEmpty())
            arguments << QStringLiteral("--step") << options.step;
        if (!options.fault.isEmpty())
            arguments << QStringLiteral("--fault") << options.fault;
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess* p = process.get();
        QByteArray* buffer = &buffers[size_t(j)];
        const auto passOn = [p, buffer, &out, &totals] {
            buffer->append(p->readAllStandardOutput());
            int end;
            while ((end = buffer->indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(buffer->left(end));
                buffer->remove(0, end + 1);
                if (!totals.add(line)) {
                    out << line << '\n';
                    out.flush();
                }
            }
        };
        QObject::connect(p, &QProcess::readyReadStandardOutput, passOn);
        QObject::connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            [&, passOn, p](int code, QProcess::ExitStatus status) {
                passOn();
                if (status != QProcess::NormalExit || code != 0)
                    totals.setupFailed
                        = totals.setupFailed || code == 2 || status != QProcess::NormalExit;
                if (--running == 0)
                    loop.quit();
            });
        p->start(QCoreApplication::applicationFilePath(), arguments);
        if (!p->waitForStarted()) {
            totals.setupFailed = true;
            continue;
        }
        ++running;
        processes.push_back(std::move(process));
    }
    if (running > 0)
        loop.exec();
    return totals;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own: the log file and the downloads go there, not into the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    const QTemporaryDir portsDir;
    qputenv("PROGRAMMING_TOOL_PORTS_DIR", portsDir.path().toLocal8Bit());

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs every operation against the simulated devices once per fault and step."));
    parser.addHelpOption();
    const QCommandLineOption sampleOption(QStringLiteral("sample"),
        QStringLiteral("One fault of each kind per operation, each at another step."));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
        QStringLiteral("Only these operations, separated by commas (read, program-classic, "
                       "program-vx6, test)."),
        QStringLiteral("operations"));
    const QCommandLineOption stepOption(QStringLiteral("step"),
        QStringLiteral("Only this step (e.g. unit:e, board:oa)."), QStringLiteral("step"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
        QStringLiteral("Only this fault (silent, garbled, cut, wrong-echo, vanish, navigate)."),
        QStringLiteral("fault"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Prints the boxes and log lines of each run."));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"),
        QStringLiteral(
            "The runs are shared out over this many processes side by side (default 2)."),
        QStringLiteral("n"), QStringLiteral("2"));
    // A process started by --jobs: runs its operations, leaves the start-up file alone.
    QCommandLineOption jobOption(QStringLiteral("job"));
    jobOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption unitsOption(QStringLiteral("units"), QString(), QStringLiteral("pairs"));
    unitsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    for (const auto& option : { sampleOption, onlyOption, stepOption, faultOption, verboseOption,
             jobsOption, jobOption, unitsOption })
        parser.addOption(option);
    parser.process(app);
    Options options;
    options.sample = parser.isSet(sampleOption);
    options.verbose = parser.isSet(verboseOption);
    if (parser.isSet(onlyOption))
        options.only = parser.value(onlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.units = parser.value(unitsOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.step = parser.value(stepOption);
    options.fault = parser.value(faultOption);
    const bool job = parser.isSet(jobOption);
    const int jobs = qMax(1, parser.value(jobsOption).toInt());

    QTextStream out(stdout);
    if (job)
        return runMatrix(options, portsDir.path(), out, [] {}).exitCode();

    // The main window reads its start-up file beside the executable (the matrix's own
    // folder; build/bin/fault-matrix is a link to it): a blank start page here, and
    // whatever was there before is put back at the end.
    const QString startupPath
        = QCoreApplication::applicationDirPath() + QStringLiteral("/addInfo.TXT");
    QFile existing(startupPath);
    const bool hadStartup = existing.open(QIODevice::ReadOnly);
    const QByteArray oldStartup = hadStartup ? existing.readAll() : QByteArray();
    existing.close();
    const auto restoreStartup = [&] {
        QFile file(startupPath);
        if (!hadStartup) {
            file.remove();
        } else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(oldStartup);
        }
    };
    {
        QFile file(startupPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream(stderr) << "fault-matrix: cannot write " << startupPath << '\n';
            return 2;
        }
        file.write("about:blank\nBench\n");
    }

    QElapsedTimer total;
    total.start();
    out << headerText() << '\n';
    out.flush();
    Totals totals = jobs > 1 ? runJobs(options, jobs, out)
                             : runMatrix(options, portsDir.path(), out, restoreStartup);
    if (jobs > 1) {
        out << totals.text(total.elapsed()) << '\n';
        out.flush();
    }
    restoreStartup();
    return totals.exitCode();
}
