// relvane-cli decode over a recorded log and relvane-cli watch against simulated panels, run as
// a user would. No assertion depends on how fast anything happens: the live runs are read until
// what they must show has come, then stopped with a signal.
#include "config/config_file.h"
#include "config/test_support.h"
#include "support/cli_process.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <signal.h>
#include <sstream>

namespace {

using namespace clitest;
using namespace testsupport;

class CliDecodeWatch : public CCliProcessFixture {
protected:
    void SetUp() override { WriteSettings(""); }

    // Reads standard output until `seen` holds for it (or the program ends), then SIGINT.
    static Result ReadUntil(QProcess& process, const std::function<bool(const std::string&)>& seen)
    {
        Result result;
        while (!seen(result.out) && process.state() != QProcess::NotRunning && process.waitForReadyRead(kRunGuardMs))
            result.out += process.readAllStandardOutput().toStdString();
        EXPECT_TRUE(seen(result.out)) << result.out;
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        EXPECT_TRUE(process.waitForFinished(kRunGuardMs));
        result.out += process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        result.exitCode = ExitCodeOf(process);
        return result;
    }
};

// The last complete JSON line of `out` whose switch `sw` (1-20) is in `position`, and whose
// link is talking.
bool HasSwitchPosition(const std::string& out, int sw, int position)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QJsonValue entry = o["switches"][sw - 1];
        if (o["link"].toString() == "talking" && entry["position"].isDouble() && entry["position"].toInt() == position)
            return true;
    }
    return false;
}

// ---- decode -------------------------------------------------------------------------------------

TEST_F(CliDecodeWatch, DecodeALogWithAndWithoutTheConfiguration)
{
    // Switch 3 "Wipers" exported as a 16-bit value in export 1 (0x123).
    ConfigImage image;
    SetSettingsFileOverride(settings);
    ResetToDefaults(image);
    SetSettingsFileOverride({});
    cfg::SetSwitchName(image, 2, "Wipers");
    cfg::SetMaxPosition(image, 2, 1);
    cfg::SetExportValue(image, 2, 1, 0x0102);
    cfg::SetDestinationId(image, 0, 0x123);
    cfg::SetSendControl(image, 0, 0x40000000u | 100);
    cfg::SetFormatCode(image, 0, 0, 1);
    cfg::SetValueIndex(image, 0, 0, 2);
    cfg::SetFormatCode(image, 0, 1, 2);
    cfg::SetValueIndex(image, 0, 1, 2);
    UpdateChecksums(image);
    WriteBytes(dir / "panel.cfg", {image.ConfigBlock.begin(), image.ConfigBlock.end()});

    const std::string log = "(1700000000.000100) can0 790#3500000000000000\n"
                            "(1700000000.000300) can0 060#0004000C00000000\n"
                            "(1700000000.010000) can0 060#0800000000000040\r\n"
                            "(1700000000.020000) can0 123#0201000000000000\n"
                            "(1700000000.030000) can0 555#DEADBEEF\n"
                            "this is not a log line\n"
                            "\n"
                            "(1700000000.040000) can0 20000080#0000000000000000\n";
    WriteBytes(dir / "bus.log", {log.begin(), log.end()});

    // Text, from standard input, with the configuration.
    Result r = Run({"decode", "-", "--config", QString::fromStdString(dir / "panel.cfg")}, log);
    EXPECT_EQ(r.exitCode, 1) << r.err; // the malformed line
    EXPECT_TRUE(Contains(r.err, "relvane-cli decode: - line 6: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "1 line was not in the candump log format and skipped")) << r.err;
    const std::string expected = "(1700000000.000100) can0 790#3500000000000000  poll\n"
                                 "(1700000000.000300) can0 060#0004000C00000000  status: PXU2, software version 0.12\n"
                                 "(1700000000.010000) can0 060#0800000000000040  switch positions 1-16\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    for (const char* line : {"\n    switch 3 Wipers: position 1\n", "\n    switch 4 Switch  num  04: position 0\n",
                             "\n(1700000000.020000) can0 123#0201000000000000  export 1 (Export1)\n"
                             "    Sw03_Wipers = 258 (position 1)\n",
                             "\n(1700000000.030000) can0 555#DEADBEEF\n",
                             "\n(1700000000.040000) can0 20000080#0000000000000000  ERRORFRAME bus-error\n"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\nin\n" << r.out;

    // Without it the export is a frame like any other.
    r = Run({"decode", QString::fromStdString(dir / "bus.log")});
    EXPECT_TRUE(Contains(r.out, "\n(1700000000.020000) can0 123#0201000000000000\n")) << r.out;

    // JSON: one object per frame, in the log's order, with the values.
    r = Run({"decode", QString::fromStdString(dir / "bus.log"), "--config", QString::fromStdString(dir / "panel.cfg"),
             "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<QJsonObject> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 6u) << r.out;
    const char* kinds[] = {"poll", "status", "switch positions 1-16", "export", "unknown", "error frame"};
    const int lines[] = {1, 2, 3, 4, 5, 8};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]["kind"].toString().toStdString(), kinds[i]);
        EXPECT_EQ(objects[i]["line"].toInt(), lines[i]);
    }
    EXPECT_EQ(objects[0]["direction"].toString(), "to panel");
    EXPECT_EQ(objects[1]["product"].toString(), "PXU2");
    EXPECT_EQ(objects[1]["version"].toString(), "0.12");
    EXPECT_EQ(objects[1]["id"].toInt(), 0x60);
    EXPECT_EQ(objects[1]["data"].toString(), "0004000C00000000");
    EXPECT_DOUBLE_EQ(objects[1]["time"].toDouble(), 1700000000.0003);
    EXPECT_EQ(objects[2]["switches"][2]["name"].toString(), "Wipers");
    EXPECT_EQ(objects[2]["switches"][2]["position"].toInt(), 1);
    EXPECT_EQ(objects[3]["export"].toInt(), 1);
    EXPECT_EQ(objects[3]["signals"][0]["name"].toString(), "Sw03_Wipers");
    EXPECT_EQ(objects[3]["signals"][0]["value"].toInt(), 258);
    EXPECT_EQ(objects[3]["signals"][0]["text"].toString(), "position 1");
    EXPECT_EQ(objects[4]["data"].toString(), "DEADBEEF");
    EXPECT_FALSE(objects[4].contains("direction"));
    EXPECT_FALSE(objects[4].contains("errorText"));
    EXPECT_EQ(objects[5]["errorText"].toString(), "bus-error");

    // A clean log exits 0; a missing one is named.
    const std::string clean = "(1700000000.000300) can0 060#0004000C00000000\n";
    EXPECT_EQ(Run({"decode", "-"}, clean).exitCode, 0);
    r = Run({"decode", QString::fromStdString(dir / "missing.log")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.err, "cannot open " + dir / "missing.log")) << r.err;
}

// ---- watch --------------------------------------------------------------------------------------

TEST_F(CliDecodeWatch, WatchTheBuiltInPanel)
{
    // A bounded run ends by itself with a clean close, every line an object.
    Result r = Run({"watch", "--adapter", "Simulated Panel", "--seconds", "1.5", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<QJsonObject> objects = JsonLines(r.out);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front()["switches"].toArray().size(), 20);

    // Until the panel has been heard and its switches reported, then Ctrl+C.
    QProcess process;
    Start(process, {"watch", "--adapter", "Simulated Panel", "--json"});
    r = ReadUntil(process, [](const std::string& out) { return HasSwitchPosition(out, 1, 0); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject last = JsonLines(r.out).back();
    EXPECT_EQ(last["product"].toString(), "PXU2");
    EXPECT_EQ(last["status"].toString(), "PXU2 communications OK. Switch software version = 0.12");

    // Not a terminal and no --json: a picture per change.
    Start(process, {"watch", "--adapter", "Simulated Panel"});
    r = ReadUntil(process, [](const std::string& out) {
        return Contains(out, "PXU2 communications OK. Switch software version = 0.12\n");
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Switch  Name              Position  On   Green  Red\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "\x1b[")) << r.out;
}

// `relvane-cli simulate` in another process on a virtual bus of its own; its switches are
// pressed through its standard input.
TEST_F(CliDecodeWatch, WatchShowsASwitchPressedOnThePanel)
{
    WriteSettings(kVirtualBusSettings);
    const QString device = FreeVirtualBusDevice();
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();

    QProcess watch;
    Start(watch, {"watch", "--json", "--device", device});
    std::string out;
    while (!HasSwitchPosition(out, 3, 0) && watch.waitForReadyRead(kRunGuardMs))
        out += watch.readAllStandardOutput().toStdString();
    ASSERT_TRUE(HasSwitchPosition(out, 3, 0)) << out;

    ASSERT_TRUE(simulate.Write("press 3\n"));
    Result r = ReadUntil(watch, [](const std::string& more) { return HasSwitchPosition(more, 3, 1); });
    EXPECT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(simulate.Stop(), 0) << simulate.Err();
    // Watching asked for no block and wrote none.
    EXPECT_TRUE(Contains(simulate.Err(), "sent; blocks read 0, written 0, refused 0; firmware updates 0"))
        << simulate.Err();
}

} // namespace
