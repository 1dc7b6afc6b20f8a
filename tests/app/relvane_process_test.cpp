// The built relvane as a user starts it: under xvfb-run, on Qt's virtual CAN bus, with
// `relvane-cli simulate` as the panel in another process. The panel is given a configuration of
// its own first; relvane then reads it (F8), saves it (F3) and exits (F7) with code 0, worked
// from the keyboard by xdotool.
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/settings.h"
#include "support/cli_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>

namespace {

constexpr int kGuardMs = 60000;

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const QString& program, const QStringList& args, int limitMs = kGuardMs)
{
    QProcess process;
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = "did not finish in time\n";
    }
    run.out += process.readAllStandardOutput().toStdString();
    run.err += process.readAllStandardError().toStdString();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

class RelvaneProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"xvfb-run", "xdotool", "xauth"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }
    std::string Path(const std::string& name) const { return dir / name; }
    void WriteFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    testsupport::TempDir dir;
    QString device = clitest::FreeVirtualBusDevice();
};

TEST_F(RelvaneProcess, ReadsSavesAndExitsWithZero)
{
    WriteFile("sim.ini", clitest::kVirtualBusSettings);
    WriteFile("cli.ini", clitest::kVirtualBusSettings);
    WriteFile("relvane.ini", "[InterfaceAdapterType]\nInterfaceSpeed=6\n");
    clitest::CSimulateProcess simulate(Path("sim.ini"), device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();

    // The panel's own configuration, written by the command-line twin.
    ConfigImage panel;
    SetSettingsFileOverride(Path("cli.ini"));
    ResetToDefaults(panel);
    SetSettingsFileOverride({});
    cfg::SetPanelName(panel, "Process test");
    for (int i = 0; i < kSwitchCount; ++i)
        cfg::SetSwitchName(panel, i, "P" + std::to_string(i * 5));
    UpdateChecksums(panel);
    ASSERT_EQ(WriteConfigFile(Path("panel.cfg"), panel), kConfigBlockSize);
    const ProgramRun write = RunProgram(RELVANE_CLI_PATH,
                                        {"--settings", QString::fromStdString(Path("cli.ini")), "write",
                                         QString::fromStdString(Path("panel.cfg")), "--device", device});
    ASSERT_EQ(write.exitCode, 0) << write.err;

    const ProgramRun run =
        RunProgram("xvfb-run",
                   {"-a", "-s", "-screen 0 1400x1000x24", RELVANE_DRIVER_PATH, RELVANE_PATH,
                    QString::fromStdString(Path("relvane.ini")), device, QString::fromStdString(Path("saved.cfg")),
                    QString::fromStdString(Path("relvane.log"))},
                   150000);
    EXPECT_EQ(run.exitCode, 0) << run.err << "\n--- relvane log:\n" << ReadText(Path("relvane.log"));

    ConfigImage saved;
    ASSERT_EQ(ReadConfigFile(Path("saved.cfg"), saved), kConfigBlockSize) << run.err;
    EXPECT_EQ(cfg::PanelName(saved), "Process test");
    for (int i = 0; i < kSwitchCount; ++i)
        EXPECT_EQ(cfg::SwitchName(saved, i), "P" + std::to_string(i * 5)) << i;
    EXPECT_TRUE(IsChecksumV0Valid(saved));
    EXPECT_TRUE(IsChecksumV1Valid(saved));
    // The command line's adapter and device were for that run only.
    EXPECT_EQ(ReadText(Path("relvane.ini")).find("Adapter="), std::string::npos) << ReadText(Path("relvane.ini"));

    simulate.Stop();
}

// True once something accepts a connection on the loopback port.
bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Qt's own log lines (the virtual bus's server messages, "QStandardPaths: ...") reach standard
// error only with RELVANE_DEBUG=1. The window runs offscreen on a virtual bus of its own, which
// it serves (the server's start is logged), and is ended once that server answers.
TEST(RelvaneQuiet, QtLogLinesOnlyWithRelvaneDebug)
{
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "RELVANE_DEBUG=1" : "RELVANE_DEBUG unset");
        std::string pattern = (std::filesystem::temp_directory_path() / "relvane-quiet-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::filesystem::path dir = pattern;
        std::ofstream(dir / "relvane.ini") << "[InterfaceAdapterType]\nInterfaceSpeed=6\n";
        const int port = FreeLoopbackPort();
        const QString device = QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(port);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR"); // Qt then says where it puts its runtime folder
        if (debug)
            env.insert("RELVANE_DEBUG", "1");
        else
            env.remove("RELVANE_DEBUG");
        QProcess relvane;
        relvane.setProcessEnvironment(env);
        relvane.start(RELVANE_PATH,
                      {"--settings", QString::fromStdString((dir / "relvane.ini").string()), "--adapter",
                       "SocketCAN Adapter", "--device", device});
        ASSERT_TRUE(relvane.waitForStarted(kGuardMs));

        std::string err;
        const auto waitUntil = [&](const std::function<bool()>& done) {
            QElapsedTimer guard;
            guard.start();
            while (!done() && relvane.state() == QProcess::Running && guard.elapsed() < kGuardMs) {
                relvane.waitForReadyRead(50);
                err += relvane.readAllStandardError().toStdString();
            }
            return done();
        };
        EXPECT_TRUE(waitUntil([&] { return PortAccepts(port); })) << err;
        if (debug) {
            EXPECT_TRUE(waitUntil([&] { return err.find("qt.canbus.plugins.virtualcan") != std::string::npos; }))
                << err;
        }
        ::kill(static_cast<pid_t>(relvane.processId()), SIGTERM);
        EXPECT_TRUE(relvane.waitForFinished(kGuardMs));
        err += relvane.readAllStandardError().toStdString();

        if (!debug) {
            EXPECT_EQ(err.find("qt."), std::string::npos) << err;
            EXPECT_EQ(err.find("QStandardPaths"), std::string::npos) << err;
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace
