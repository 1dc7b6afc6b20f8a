// relvane-cli replay and send, run as separate programs on Qt's virtual CAN bus (a loopback port
// per test) with `monitor --candump` in another process as the receiver; and the cansend /
// candump notation they read.
#include "cli/candump_format.h"
#include "config/test_support.h"
#include "support/cli_process.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace clitest;
using namespace testsupport;

// A candump line split up: time stamp in microseconds and the frame ("123#DEADBEEF").
struct LogLine {
    std::int64_t micros;
    std::string frame;
};
std::vector<LogLine> LogLines(const std::string& text)
{
    static const std::regex line(R"(\((\d+)\.(\d{6})\) \S+ (\S+))");
    std::vector<LogLine> lines;
    std::istringstream stream(text);
    for (std::string l; std::getline(stream, l);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, line)) << l;
        if (!m.empty())
            lines.push_back({std::stoll(m[1]) * 1000000 + std::stoll(m[2]), m[3]});
    }
    return lines;
}
std::vector<std::string> FramesOf(const std::vector<LogLine>& lines)
{
    std::vector<std::string> frames;
    for (const LogLine& l : lines)
        frames.push_back(l.frame);
    return frames;
}

// `monitor --candump` of some identifiers, serving the test's virtual bus. 7FF is the probe
// that tells when the monitor hears the bus; its lines are left out of Frames().
class CMonitorProcess {
public:
    CMonitorProcess(const std::string& settings, const QString& device, const QStringList& ids)
    {
        StartCli(m_process, settings, QStringList{"monitor", "--candump", "--device", device, "--filter", "7FF"} + ids);
    }
    ~CMonitorProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kRunGuardMs);
        }
    }
    void Read() { m_out += m_process.readAllStandardOutput().toStdString(); }
    // Waits until `count` frames other than the probe have come (false after the guard).
    bool WaitFrames(std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunGuardMs);
        while (Frames().size() < count && std::chrono::steady_clock::now() < end) {
            m_process.waitForReadyRead(200);
            Read();
        }
        return Frames().size() >= count;
    }
    std::vector<LogLine> Frames()
    {
        std::vector<LogLine> frames;
        for (const LogLine& line : LogLines(m_out))
            if (line.frame.rfind("7FF#", 0) != 0)
                frames.push_back(line);
        return frames;
    }
    // The probe lines so far (output that came within 100 ms is taken in first).
    std::string ProbeLines()
    {
        m_process.waitForReadyRead(100);
        Read();
        std::string probes;
        for (const LogLine& line : LogLines(m_out))
            if (line.frame.rfind("7FF#", 0) == 0)
                probes += line.frame + "\n";
        return probes;
    }
    int Stop()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
        EXPECT_TRUE(m_process.waitForFinished(kRunGuardMs));
        Read();
        return ExitCodeOf(m_process);
    }

private:
    QProcess m_process;
    std::string m_out;
};

class CliReplay : public CCliProcessFixture {
protected:
    QString device = FreeVirtualBusDevice();

    void SetUp() override { WriteSettings(kVirtualBusSettings); }
    Result RunOnBus(QStringList args) const { return Run(args << "--device" << device); }

    // Sends probes until the monitor has heard one: from then on it receives what is sent.
    void WaitUntilHeard(CMonitorProcess& monitor) const
    {
        for (int i = 0; i < 100 && monitor.ProbeLines().empty(); ++i) {
            ASSERT_EQ(RunOnBus({"send", "7FF#00"}).exitCode, 0);
        }
        ASSERT_FALSE(monitor.ProbeLines().empty()) << "the monitor never heard the bus";
    }
};

// The log: standard, extended and remote frames, frames at the same instant, an error frame,
// a blank line and a CRLF line, gaps from 0 to 180 ms.
const char* const kLog = "(1700000000.100000) can0 123#DEADBEEF\n"
                         "(1700000000.100000) can0 18FF0010#1122\n"
                         "(1700000000.130500) can0 321#R\n"
                         "(1700000000.131000) can0 20000004#0000000000000000\n"
                         "\n"
                         "(1700000000.145000) can1 123#01\r\n"
                         "(1700000000.325000) can0 321#R3\n"
                         "(1700000000.326000) can0 18FF0010#\n"
                         "(1700000000.400000) can0 123#0102030405060708\n";
const std::vector<std::string> kFrames = {"123#DEADBEEF", "18FF0010#1122",       "321#R", "123#01", "321#R3",
                                          "18FF0010#",    "123#0102030405060708"};
const std::vector<std::int64_t> kOffsets = {0, 0, 30500, 45000, 225000, 226000, 300000};

// Recorded offsets are lower bounds of the replay's own send times (its steady clock, printed
// by --echo) and of the receive times from the replay's start; the receiver gets every frame
// once, in order.
TEST_F(CliReplay, LogReceivedInOrderWithItsTiming)
{
    WriteText(dir / "session.log", kLog);
    CMonitorProcess monitor(settings, device, {"123", "321", "18FF0010"});
    WaitUntilHeard(monitor);

    const Result r = RunOnBus({"replay", Path("session.log"), "--echo"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "1 error frame skipped (the first on line 4)")) << r.err;
    EXPECT_TRUE(Contains(r.err, "relvane-cli replay: sent 7 frames")) << r.err;
    const std::vector<LogLine> sent = LogLines(r.out);
    EXPECT_EQ(FramesOf(sent), kFrames);
    ASSERT_EQ(sent.size(), kOffsets.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_GE(sent[i].micros - sent[0].micros, kOffsets[i]) << i;

    ASSERT_TRUE(monitor.WaitFrames(kFrames.size()));
    EXPECT_EQ(monitor.Stop(), 0);
    const std::vector<LogLine> received = monitor.Frames();
    EXPECT_EQ(FramesOf(received), kFrames);
    // On the machine's clock, which stamps both logs: a frame is received after it was sent, and
    // it was sent no earlier than its offset after the replay's start (the first echo stamp).
    ASSERT_EQ(received.size(), kOffsets.size());
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_GE(received[i].micros - sent[0].micros, kOffsets[i]) << i;
}

// --filter keeps some identifiers (timed from the first frame kept), --rate divides the gaps,
// --loop with --count or --seconds repeats the log; SIGTERM ends an endless loop cleanly.
TEST_F(CliReplay, FilterRateLoopCountAndSeconds)
{
    WriteText(dir / "session.log", kLog);
    CMonitorProcess monitor(settings, device, {"123", "321", "18FF0010"});
    WaitUntilHeard(monitor);

    // 321 and 18FF0010 only, timed from the first of them: offsets 0, 30.5, 225 and 226 ms; a
    // pass is 226 + 226 / 3 = 301.333 ms; at rate 4 a quarter of each.
    Result r = RunOnBus({"replay", Path("session.log"), "--filter", "321", "0x18ff0010", "--rate", "4", "--loop",
                         "--count", "7", "--echo"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> filtered = {"18FF0010#1122", "321#R", "321#R3", "18FF0010#"};
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i)
        expected.push_back(filtered[i % 4]);
    const std::vector<LogLine> sent = LogLines(r.out);
    EXPECT_EQ(FramesOf(sent), expected);
    const std::vector<double> offsets = {0, 30500, 225000, 226000};
    const double pass = 226000 + 226000 / 3;
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_GE(static_cast<double>(sent[i].micros - sent[0].micros),
                  std::floor(((i / 4) * pass + offsets[i % 4]) / 4))
            << i;
    ASSERT_TRUE(monitor.WaitFrames(7));
    EXPECT_EQ(FramesOf(monitor.Frames()), expected);

    // --loop --seconds: the count the replay reports is the count received.
    r = RunOnBus({"replay", Path("session.log"), "--loop", "--rate", "10", "--seconds", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("sent (\\d+) frames?"))) << r.err;
    const std::size_t looped = std::stoul(m[1]);
    EXPECT_GE(looped, 1u);
    ASSERT_TRUE(monitor.WaitFrames(7 + looped));

    // An endless loop ends with SIGTERM, exit code 0.
    QProcess endless;
    Start(endless, {"replay", Path("session.log"), "--loop", "--echo", "--device", device});
    std::string seen;
    while (!Contains(seen, "#") && endless.waitForReadyRead(kRunGuardMs))
        seen += endless.readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(endless.processId()), SIGTERM);
    ASSERT_TRUE(endless.waitForFinished(kRunGuardMs));
    EXPECT_EQ(endless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(endless.exitCode(), 0);
    EXPECT_TRUE(Contains(endless.readAllStandardError().toStdString(), "(interrupted)"));
    EXPECT_EQ(monitor.Stop(), 0);
    const std::vector<LogLine> received = monitor.Frames();
    ASSERT_GE(received.size(), 7 + looped);
    for (std::size_t i = 7; i < 7 + looped; ++i)
        EXPECT_EQ(received[i].frame, kFrames[(i - 7) % kFrames.size()]) << i;
}

// send: every notation arrives as written; a malformed frame or log line sends nothing at all.
TEST_F(CliReplay, SendEachNotationAndRefusalsSendNothing)
{
    // 7:1FFFFFFF takes 0x7 in both frame formats (a bare 7 is the standard identifier only).
    CMonitorProcess monitor(settings, device, {"123", "7:1FFFFFFF", "1F334455"});
    WaitUntilHeard(monitor);

    Result r =
        RunOnBus({"send", "123#DEADBEEF", "1F334455#1122", "123#R", "123#R5", "123#de.ad.be.ef", "7#", "00000007#AA"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> expected = {"123#DEADBEEF", "1F334455#1122", "123#R",      "123#R5",
                                               "123#DEADBEEF", "007#",          "00000007#AA"};
    ASSERT_TRUE(monitor.WaitFrames(expected.size()));
    EXPECT_EQ(FramesOf(monitor.Frames()), expected);

    // The first frame is good, the second is not: neither goes out.
    r = RunOnBus({"send", "123#01", "123#0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "relvane-cli send: \"123#0\"")) << r.err;
    // A log with a bad third line: refused with its line number, nothing sent.
    WriteText(dir / "bad.log",
              "(1700000000.100000) can0 123#02\n(1700000000.200000) can0 123#03\n"
              "(1700000000.300000) can0 123#0G\n");
    r = RunOnBus({"replay", Path("bad.log")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "bad.log line 3: the data \"0G\" is not hex byte pairs")) << r.err;
    // The next frames sent are the next ones received: a log from standard input, then send.
    r = Run({"replay", "-", "--device", device}, "(1700000000.100000) can0 123#FE\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunOnBus({"send", "123#FF"}).exitCode, 0);
    ASSERT_TRUE(monitor.WaitFrames(expected.size() + 2));
    EXPECT_EQ(monitor.Stop(), 0);
    const std::vector<LogLine> received = monitor.Frames();
    ASSERT_EQ(received.size(), expected.size() + 2);
    EXPECT_EQ(received[expected.size()].frame, "123#FE");
    EXPECT_EQ(received[expected.size() + 1].frame, "123#FF");
}

TEST_F(CliReplay, CommandLineErrors)
{
    WriteText(dir / "one.log", "(1700000000.100000) can0 123#02\n");
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"send"}, 2, "missing argument (send ID#DATA ..."},
        {{"send", "800#01"}, 2, "the standard identifier 800 is above 7FF"},
        {{"send", "20000000#01"}, 2, "the extended identifier 20000000 is above 1FFFFFFF"},
        {{"replay"}, 2, "missing argument (replay LOG"},
        {{"replay", Path("one.log"), "--rate", "0"}, 2, "--rate takes a positive number"},
        {{"replay", Path("one.log"), "--filter"}, 2, "--filter needs at least one filter"},
        {{"replay", Path("one.log"), "--filter", "12:"}, 2, "\"12:\" is not a filter"},
        {{"replay", Path("one.log"), "--count", "x"}, 2, "--count takes a positive number"},
        {{"replay", Path("missing.log")}, 5, "cannot open"},
        {{"replay", Path("one.log"), "--filter", "456"}, 1, "has no frames to send with these identifiers"},
    };
    for (const Case& c : cases) {
        const Result r = RunOnBus(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.args.join(' ').toStdString() << "\n" << r.err;
    }
}

// ---- the notation ------------------------------------------------------------------------------

TEST(CansendNotation, FramesAndRefusals)
{
    struct Good {
        const char* text;
        std::uint32_t id;
        std::uint8_t flags;
        std::vector<int> data;
        int length; // -1: the data's size
    };
    const Good good[] = {
        {"123#DEADBEEF", 0x123, 0, {0xDE, 0xAD, 0xBE, 0xEF}, -1},
        {"1F334455#1122", 0x1F334455, kFrameExtended, {0x11, 0x22}, -1},
        {"00000123#", 0x123, kFrameExtended, {}, -1},
        {"7#", 0x7, 0, {}, -1},
        {"7FF#0102030405060708", 0x7FF, 0, {1, 2, 3, 4, 5, 6, 7, 8}, -1},
        {"123#R", 0x123, kFrameRemote, {}, 0},
        {"123#R5", 0x123, kFrameRemote, {}, 5},
        {"1F334455#R8", 0x1F334455, kFrameExtended | kFrameRemote, {}, 8},
        {"5a#de.ad.BE.ef", 0x5A, 0, {0xDE, 0xAD, 0xBE, 0xEF}, -1},
    };
    for (const Good& g : good) {
        CanFrame frame;
        std::string why;
        ASSERT_TRUE(cli::ParseCanFrameText(g.text, frame, why)) << g.text << ": " << why;
        EXPECT_EQ(frame.id, g.id) << g.text;
        EXPECT_EQ(frame.flags, g.flags) << g.text;
        EXPECT_EQ(frame.length, g.length < 0 ? g.data.size() : static_cast<std::size_t>(g.length)) << g.text;
        for (std::size_t i = 0; i < g.data.size(); ++i)
            EXPECT_EQ(frame.data[i], g.data[i]) << g.text << " byte " << i;
        // What the log writer writes for it reads back the same.
        if ((frame.flags & kFrameRemote) == 0 || frame.length > 0) {
            CanFrame again;
            const std::string line = cli::FormatCandumpLine(frame, "can0", 1, 0);
            ASSERT_TRUE(cli::ParseCanFrameText(line.substr(line.rfind(' ') + 1), again, why)) << line;
            EXPECT_EQ(again.id, frame.id);
            EXPECT_EQ(again.flags, frame.flags);
            EXPECT_EQ(again.length, frame.length);
        }
    }
    struct Bad {
        const char* text;
        const char* why;
    };
    const Bad bad[] = {
        {"123", "has no '#'"},
        {"#11", "is not hexadecimal"},
        {"12G#11", "is not hexadecimal"},
        {"800#11", "above 7FF"},
        {"ABC#11", "above 7FF"},
        {"1234#11", "1-3 hex digits (standard) or 8 (extended), not 4"},
        {"20000000#11", "above 1FFFFFFF"},
        {"123#1", "not hex byte pairs"},
        {"123#1G", "not hex byte pairs"},
        {"123#D.EAD", "not hex byte pairs"},
        {"123#DE..AD", "not hex byte pairs"},
        {"123#.DE", "not hex byte pairs"},
        {"123#DE.", "not hex byte pairs"},
        {"123#010203040506070809", "more than 8 data bytes"},
        {"123#R9", "ID#R0 to ID#R8"},
        {"123#RR", "ID#R0 to ID#R8"},
        {"123##1DEAD", "CAN FD"},
        {"123#DE AD", "not hex byte pairs"},
    };
    for (const Bad& b : bad) {
        CanFrame frame;
        frame.id = 0x55;
        std::string reason;
        EXPECT_FALSE(cli::ParseCanFrameText(b.text, frame, reason)) << b.text;
        EXPECT_TRUE(Contains(reason, b.why)) << b.text << ": " << reason;
        EXPECT_EQ(frame.id, 0x55u) << b.text; // untouched
    }
}

TEST(CandumpLog, LinesAndRefusals)
{
    cli::CandumpRecord record;
    std::string why;
    ASSERT_TRUE(cli::ParseCandumpLine("(1700000000.123456) can0 790#2D0000079000E4B5", record, why)) << why;
    EXPECT_EQ(record.kind, cli::CandumpRecord::Kind::Frame);
    EXPECT_EQ(record.micros, 1700000000123456LL);
    EXPECT_EQ(record.iface, "can0");
    EXPECT_EQ(record.frame.id, 0x790u);
    EXPECT_EQ(record.frame.length, 8);
    // Tabs, several blanks, CR, fewer or more decimals.
    ASSERT_TRUE(cli::ParseCandumpLine("(12.5)\tvcan1   18FF0010#R2\r", record, why)) << why;
    EXPECT_EQ(record.micros, 12500000);
    EXPECT_EQ(record.frame.flags, kFrameExtended | kFrameRemote);
    EXPECT_EQ(record.frame.length, 2);
    ASSERT_TRUE(cli::ParseCandumpLine("(12.1234567) can0 1#", record, why)) << why;
    EXPECT_EQ(record.micros, 12123456);
    // Error frames are recognised, not taken for frames.
    ASSERT_TRUE(cli::ParseCandumpLine("(1.000000) can0 20000004#0000080000000000", record, why)) << why;
    EXPECT_EQ(record.kind, cli::CandumpRecord::Kind::ErrorFrame);
    ASSERT_TRUE(cli::ParseCandumpLine("   \r", record, why)) << why;
    EXPECT_EQ(record.kind, cli::CandumpRecord::Kind::Empty);
    // Whatever the writer writes reads back.
    CanFrame frame;
    frame.id = 0x18FF0010;
    frame.flags = kFrameExtended;
    frame.length = 3;
    frame.data[0] = 0xAB;
    ASSERT_TRUE(cli::ParseCandumpLine(cli::FormatCandumpLine(frame, "can1", 1700000000, 42), record, why)) << why;
    EXPECT_EQ(record.micros, 1700000000000042LL);
    EXPECT_EQ(record.frame.id, frame.id);
    EXPECT_EQ(record.frame.length, 3);
    EXPECT_EQ(record.frame.data[0], 0xAB);

    for (const char* line :
         {"1700000000.123456 can0 123#00", "(1700000000) can0 123#00", "(17a.5) can0 123#00", "(1.5) can0",
          "(1.5) can0 123#00 extra", "(.5) can0 123#00", "(1.) can0 123#00", "(1.5) can0 123#0"}) {
        EXPECT_FALSE(cli::ParseCandumpLine(line, record, why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

} // namespace
