// A configuration file of any bytes through the reader and relvane-cli's `show`, as text and as
// JSON. The command must succeed for every accepted length, fail cleanly for the others, and its
// JSON output must be one valid JSON object whatever the file holds.
#include "cli/cli.h"
#include "config/settings.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;

int RunShow(const std::vector<std::string>& args, std::string& out)
{
    std::ostringstream output;
    std::ostringstream errors;
    CCliPrompt prompt(errors);
    CliContext context{prompt, output, errors, false};
    const CliCommand* show = FindCliCommand("show");
    FUZZ_CHECK(show != nullptr);
    const int code = show->handler(context, args);
    out = output.str();
    return code;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = FuzzFolder({"input.cfg"});
    // The defaults come from settings of our own (none), not from a file beside the program.
    SetSettingsFileOverride(g_folder + "/Relvane.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_folder.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    const std::string path = g_folder + "/input.cfg";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool accepted = size == 628 || size >= 1624;

    std::string text;
    const int textCode = RunShow({path}, text);
    FUZZ_CHECK(textCode == (accepted ? kExitOk : kExitFile));
    FUZZ_CHECK(accepted ? text.rfind("File: ", 0) == 0 : text.empty());

    std::string json;
    const int jsonCode = RunShow({path, "--json"}, json);
    FUZZ_CHECK(jsonCode == textCode);
    if (accepted) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        if (error.error != QJsonParseError::NoError)
            std::fprintf(stderr, "JSON error at %d: %s\n", error.offset, error.errorString().toUtf8().constData());
        FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
        FUZZ_CHECK(document.object().contains("checksums"));
    }
    return 0;
}
