// relvane-cli decode: a candump log in words, frame by frame.
#include "cli/candump_format.h"
#include "cli/error_frame_text.h"
#include "cli/cli.h"
#include "cli/frame_decoder.h"
#include "config/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <ostream>

namespace {

using namespace cli;

// Declared ahead of the registration that names it.
int RunDecode(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kDecode{
    {"decode", "decode LOG [--config FILE.cfg] [--json]",
     "print the frames of a candump log decoded: the panel's reports and exchange, the export messages", RunDecode,
     "  LOG              a candump log (- for standard input): \"(seconds.micros) iface ID#DATA\"\n"
     "                   lines, as the monitor command's candump log and candump -l write them;\n"
     "                   read line by line, so that a live monitor piped into decode - is decoded\n"
     "                   as it comes\n"
     "  --config FILE.cfg  the configuration the panel runs: its identifiers, switch names and\n"
     "                   export messages (default: the default configuration, whose exports send\n"
     "                   nothing); the utility's \"TxId\" and \"RxId\" settings count too\n"
     "  --json           one JSON object per frame, per line: \"line\", \"time\", \"iface\", \"id\",\n"
     "                   \"extended\", \"remote\", \"length\", \"data\", \"kind\", \"direction\" and the\n"
     "                   decoded values\n"
     "  Each frame is printed as its log line, then what it is: the panel's reports with their\n"
     "  values (\"switch 3 Wipers: position 1\"), the exchange frames by name, the export messages\n"
     "  with their signals as the dbc command names them; error frames with their meaning\n"
     "  (\"ERRORFRAME controller-problem{rx-overflow}\", \"errorText\" in JSON); other frames stay\n"
     "  raw. A line that is not a candump line is named on standard error and skipped; the exit\n"
     "  code is then 1.\n"}};

int RunDecode(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    // Exactly one positional argument, the log. "--config" takes a value; "--json" is a switch.
    if (!parsed.Parse(context, *FindCliCommand("decode"), args, {{"--config", true}, {"--json", false}}, 1, 1))
        return kExitUsage;
    const bool json = parsed.Has("--json");
    const std::string& path = parsed.Positionals()[0];

    ConfigImage image;
    // The image starts from the defaults, so without "--config" the decoder sees the default
    // configuration. With it, only the configuration block is copied from the loaded file, and
    // every other part of the image keeps its defaults.
    ResetToDefaults(image);
    if (const auto config = parsed.Value("--config")) {
        if (config->empty()) {
            return UsageError(context, "decode", "--config needs a configuration file");
        }
        // Both arguments naming standard input would need the one stream twice, once for the
        // configuration and once for the log.
        if (IsStandardStream(*config) && IsStandardStream(path)) {
            return UsageError(context, "decode", "the log and the configuration cannot both be standard input");
        }
        ConfigImage loaded;
        if (!OpenConfigArgument(*config, loaded, context.prompt))
            return kExitFile;
        image.ConfigBlock = loaded.ConfigBlock;
    }

    std::ifstream opened;
    if (!IsStandardStream(path)) {
        // Opened in binary mode, so a CRLF log keeps its '\r' in each line. The plain output
        // removes it below.
        opened.open(path, std::ios::binary);
        if (!opened) {
            context.err << "relvane-cli decode: cannot open " << path << ": " << std::strerror(errno) << "\n";
            return kExitFile;
        }
    }
    // Either stream is read the same way from here on. `opened` stays unopened when the log is
    // standard input.
    std::istream& input = IsStandardStream(path) ? std::cin : opened;

    // One decoder is built from the final image and serves every line of the log.
    const CFrameDecoder decoder(image);
    std::size_t lineNumber = 0;
    std::size_t malformed = 0;
    for (std::string line; std::getline(input, line);) {
        ++lineNumber;
        CandumpRecord record;
        std::string why;
        // A malformed line is counted and skipped rather than ending the run. Standard output is
        // flushed first, so that when both streams share a terminal the message appears after the
        // lines decoded before it.
        if (!ParseCandumpLine(line, record, why)) {
            ++malformed;
            context.out.flush();
            context.err << "relvane-cli decode: " << path << " line " << lineNumber << ": " << why << "\n";
            continue;
        }
        // Empty records print nothing and do not count as malformed.
        if (record.kind == CandumpRecord::Kind::Empty)
            continue;
        const bool errorFrame = record.kind == CandumpRecord::Kind::ErrorFrame;
        FrameDescription decoded;
        // Error frames bypass the decoder. Their kind and meaning are filled in by hand, both for
        // the text summary and for the JSON object.
        if (errorFrame) {
            const std::string meaning = ErrorFrameText(record.frame);
            decoded.kind = "error frame";
            decoded.summary = "ERRORFRAME " + meaning;
            decoded.json["kind"] = "error frame";
            decoded.json["errorText"] = QString::fromStdString(meaning);
        } else {
            decoded = decoder.Decode(record.frame);
        }
        if (json) {
            // The decoded members are copied, then the log's own framing is added. For example,
            // micros 12345678 becomes time 12.345678.
            QJsonObject object = decoded.json;
            object["line"] = static_cast<qint64>(lineNumber);
            object["time"] = static_cast<double>(record.micros) / 1e6;
            object["iface"] = QString::fromStdString(record.iface);
            PutFrameMembers(object, record.frame);
            context.out << JsonLine(object) << "\n";
        } else {
            // Only the trailing '\r' of a CRLF line is removed, so the echoed line matches the log
            // without the carriage return.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The plain form is the log line itself, then two spaces and the summary when there is
            // one, then each detail on its own line indented by four spaces.
            context.out << line;
            if (!decoded.summary.empty())
                context.out << "  " << decoded.summary;
            context.out << "\n";
            for (const std::string& detail : decoded.details)
                context.out << "    " << detail << "\n";
        }
        // A pipe from a live monitor is decoded as it comes.
        if (IsStandardStream(path))
            context.out.flush();
    }
    // Flushed before any closing message on standard error, so the decoded lines come first.
    context.out.flush();
    // Only bad() means a read error. Reaching the end of the input sets eof and fail but not bad,
    // so a normal end of the log passes this check.
    if (input.bad()) {
        context.err << "relvane-cli decode: cannot read " << path << "\n";
        return kExitFile;
    }
    // Malformed lines do not stop decoding. They only change the exit code once every line has
    // been read. For example, 2 malformed lines print "2 lines were not in the candump log format
    // and skipped" and return kExitFailure.
    if (malformed > 0) {
        context.err << "relvane-cli decode: " << malformed << " line" << (malformed == 1 ? " was" : "s were")
                    << " not in the candump log format and skipped\n";
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace
