#pragma once
// A folder with a private settings file in which relvane-cli runs as a separate program, for the
// tests of its file commands (show, check, hex, diff, set, build).
#include "config/config_file.h"
#include "config/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <string>

namespace clitest {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class CCliFileFixture : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string settings = dir / "Relvane.ini";

    void WriteSettings(const std::string& text) const { std::ofstream(settings) << text; }

    // Runs relvane-cli with the private settings file (unless told not to) and the arguments.
    Result Run(const QStringList& args, bool withSettings = true) const { return RunWithInput(args, {}, withSettings); }

    // The same with `input` on standard input (closed after it).
    Result RunWithInput(const QStringList& args, const std::string& input, bool withSettings = true) const
    {
        QProcess process;
        QStringList all;
        if (withSettings)
            all << "--settings" << QString::fromStdString(settings);
        all << args;
        process.start(RELVANE_CLI_PATH, all);
        if (!input.empty())
            process.write(input.data(), static_cast<qint64>(input.size()));
        process.closeWriteChannel();
        // A generous hang guard; the commands finish in milliseconds.
        EXPECT_TRUE(process.waitForFinished(120000)) << "relvane-cli did not finish";
        Result result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        return result;
    }

    QString Path(const std::string& name) const { return QString::fromStdString(dir / name); }

    // The image that in-process code makes with the same settings file.
    ConfigImage Defaults() const
    {
        SetSettingsFileOverride(settings);
        ConfigImage image;
        ResetToDefaults(image);
        SetSettingsFileOverride({});
        return image;
    }

    void WriteImage(const std::string& name, const ConfigImage& image, std::size_t size = kConfigBlockSize) const
    {
        testsupport::WriteBytes(
            dir / name, {image.ConfigBlock.begin(), image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(size)});
    }
};

} // namespace clitest
