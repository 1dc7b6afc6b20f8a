#pragma once
// relvane-cli run as a user runs it: a separate program with a settings file of the test's own,
// standard input fed and closed, standard output, standard error and the exit code collected;
// and `relvane-cli simulate` as the panel in another process on a virtual CAN bus of its own.
// The test target that includes this defines RELVANE_CLI_PATH, the built program.
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

#ifndef RELVANE_CLI_PATH
#error "the test target defines RELVANE_CLI_PATH, the path of the built relvane-cli"
#endif

namespace clitest {

// A generous hang guard; the programs end (or get ready) by themselves within seconds.
constexpr int kRunGuardMs = 120000;

// Settings that put relvane-cli on a SocketCAN device at 500 kbit/s: with --device, the virtual
// CAN bus.
inline constexpr const char* kVirtualBusSettings =
    "[InterfaceAdapterType]\nAdapter=SocketCAN Adapter\nInterfaceSpeed=6\n";

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Standard output as lines, each parsed as one JSON object (a line that is not one fails).
inline std::vector<QJsonObject> JsonLines(const std::string& out)
{
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(document.isObject()) << line;
        objects.push_back(document.object());
    }
    return objects;
}

// The system's environment with Qt's CAN bus log lines turned off.
inline QProcessEnvironment QuietEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "qt.canbus*=false");
    return env;
}

// A virtual CAN bus of its own ("virtualcan:tcp://127.0.0.1:PORT/can0" on a free loopback port),
// served by the first program that opens it.
inline QString FreeVirtualBusDevice()
{
    return QString::fromStdString("virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0");
}

// Starts relvane-cli with "--settings FILE" before `args`.
inline void StartCli(QProcess& process, const std::string& settings, const QStringList& args,
                     const QProcessEnvironment& env = QuietEnvironment())
{
    process.setProcessEnvironment(env);
    process.start(RELVANE_CLI_PATH, QStringList{"--settings", QString::fromStdString(settings)} + args);
}

// The exit code, or -1 when the program did not end normally (a signal, a crash).
inline int ExitCodeOf(const QProcess& process)
{
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Waits until the program ends and collects what it wrote.
inline Result Finish(QProcess& process)
{
    EXPECT_TRUE(process.waitForFinished(kRunGuardMs)) << "relvane-cli did not finish";
    Result result;
    result.exitCode = ExitCodeOf(process);
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// One run to its end, with `input` (bytes, NULs included) on standard input, closed after it.
inline Result RunCli(const std::string& settings, const QStringList& args, const std::string& input = {},
                     const QProcessEnvironment& env = QuietEnvironment())
{
    QProcess process;
    StartCli(process, settings, args, env);
    if (!input.empty())
        process.write(input.data(), static_cast<qint64>(input.size()));
    process.closeWriteChannel();
    return Finish(process);
}

// A folder of the test's own with a private settings file "Relvane.ini" in it (written only when
// the test writes it), in which relvane-cli runs.
class CCliProcessFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string settings = dir / "Relvane.ini";

    void WriteSettings(const std::string& text) const { std::ofstream(settings) << text; }
    QString Path(const std::string& name) const { return QString::fromStdString(dir / name); }

    void Start(QProcess& process, const QStringList& args) const { StartCli(process, settings, args); }
    Result Run(const QStringList& args, const std::string& input = {},
               const QProcessEnvironment& env = QuietEnvironment()) const
    {
        return RunCli(settings, args, input, env);
    }
};

// `relvane-cli simulate` on a device of its own, for ten minutes at most; stopped with SIGTERM.
class CSimulateProcess {
public:
    CSimulateProcess(const std::string& settings, const QString& device, const QStringList& extra = {})
    {
        StartCli(m_process, settings, QStringList{"simulate", "--device", device, "--seconds", "600"} + extra);
    }
    ~CSimulateProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kRunGuardMs);
        }
    }
    CSimulateProcess(const CSimulateProcess&) = delete;
    CSimulateProcess& operator=(const CSimulateProcess&) = delete;

    // Waits for the line that says the panel is on the bus.
    bool WaitReady() { return WaitForErr("); stop with Ctrl+C"); }
    // Waits until standard error holds `text`.
    bool WaitForErr(const std::string& text)
    {
        m_process.setReadChannel(QProcess::StandardError);
        while (!Contains(m_err, text)) {
            if (!m_process.waitForReadyRead(kRunGuardMs))
                return false;
            m_err += m_process.readAllStandardError().toStdString();
        }
        return true;
    }
    // Lines for the panel's standard input; false when they could not be handed over.
    bool Write(const std::string& lines)
    {
        m_process.write(lines.data(), static_cast<qint64>(lines.size()));
        return m_process.waitForBytesWritten(kRunGuardMs);
    }
    // SIGTERM; returns the exit code (-1 when it did not end normally).
    int Stop()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        EXPECT_TRUE(m_process.waitForFinished(kRunGuardMs));
        m_err += m_process.readAllStandardError().toStdString();
        return ExitCodeOf(m_process);
    }
    // Ends the program at once, as a crash or a pulled plug would: it stops answering first,
    // then its connections (and the bus server it runs) are gone.
    void Kill()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
        m_process.kill();
        m_process.waitForFinished(kRunGuardMs);
    }
    const std::string& Err() const { return m_err; }

private:
    QProcess m_process;
    std::string m_err;
};

} // namespace clitest
