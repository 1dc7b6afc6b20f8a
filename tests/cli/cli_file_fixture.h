#pragma once
// The folder with a private settings file in which relvane-cli runs as a separate program, with
// what the tests of its file commands (show, check, hex, diff, set, build) add to it.
#include "config/config_file.h"
#include "config/test_support.h"
#include "support/cli_process.h"

#include <QStringList>

#include <string>

namespace clitest {

class CCliFileFixture : public CCliProcessFixture {
protected:
    // The same as Run with `input` on standard input (closed after it).
    Result RunWithInput(const QStringList& args, const std::string& input) const { return Run(args, input); }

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
