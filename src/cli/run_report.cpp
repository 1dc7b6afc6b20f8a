/*
 * Builds the --json record of one device command run. RunWithReport puts a fresh RunReport into
 * the context while the body runs; the body and the device session fill it through its fields,
 * SetPanel and AddError. ReportJson then turns the report, the exit code and the elapsed time into
 * one object. OutcomeWord, BitRateOfSpeedCode and ExchangeJson turn codes and typed outcomes into
 * the words and numbers that object holds.
 */
#include "cli/run_report.h"

#include "cli/cli.h"
#include "cli/device_session.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <ostream>

namespace cli {

void RunReport::SetPanel(const std::string& productName, int major, int minor)
{
    // An empty product name leaves an earlier panel in place, so a later call that learned no
    // product cannot erase it; with none ever set the report shows "panel": null.
    if (productName.empty())
        return;
    product = productName;
    versionMajor = major;
    versionMinor = minor;
}

void RunReport::AddError(const std::string& sentence, const std::string& caption)
{
    if (sentence.empty())
        return;
    const std::string entry = caption.empty() ? sentence : caption + ": " + sentence;
    // Each recorded entry is checked in turn. An identical entry is dropped. A bare sentence
    // recorded earlier is replaced by its boxed form in its old position. So "no device" followed
    // by ("no device", "Open") leaves one entry, "Open: no device".
    for (std::string& error : errors) {
        if (error == entry)
            return;
        if (error == sentence) {
            error = entry;
            return;
        }
        // The bare sentence after its box: the box says it already.
        if (caption.empty() && error.size() >= sentence.size() + 2 &&
            error.compare(error.size() - sentence.size(), sentence.size(), sentence) == 0 &&
            error.compare(error.size() - sentence.size() - 2, 2, ": ") == 0)
            return;
    }
    errors.push_back(entry);
}

const char* OutcomeWord(int exitCode, bool interrupted)
{
    // Interruption only renames a failing code: a run that ended with kExitOk while a stop was
    // requested still reads "done".
    if (interrupted && exitCode != kExitOk)
        return "interrupted";
    switch (exitCode) {
    case kExitOk: return "done";
    case kExitFailure: return "refused";
    case kExitUsage: return "usage";
    case kExitAdapter: return "adapter error";
    case kExitNoPanel: return "no panel";
    case kExitFile: return "file error";
    // Any code outside the named constants is reported as "failed".
    default: return "failed";
    }
}

QJsonObject ExchangeJson(const ExchangeOutcome& outcome)
{
    QJsonObject object;
    object["exchange"] = ExchangeName(outcome.exchange);
    object["result"] = ExchangeResultName(outcome.result);
    object["refusal"] = PanelRefusalName(outcome.refusal);
    object["sentence"] = QString::fromStdString(outcome.sentence);
    object["bytes"] = static_cast<qint64>(outcome.bytes);
    object["adminBlock"] = outcome.adminBlock;
    object["restartRequested"] = outcome.restartRequested;
    if (outcome.exchange == Exchange::Firmware) {
        char crc[16];
        // "%08x" pads to eight lower-case hex digits, e.g. 0x1A2B gives "00001a2b", and 16 bytes
        // hold that and the terminator.
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(outcome.crc32));
        object["crc32"] = crc;
    }
    return object;
}

int BitRateOfSpeedCode(int speedCode)
{
    static constexpr int kKbits[] = {0, 10, 20, 50, 125, 250, 500, 1000};
    // Code 5 gives kKbits[5] * 1000 = 250000. Any code outside 1-7, including 0, gives 0, so slot
    // 0 of the table is never read.
    return speedCode >= 1 && speedCode <= 7 ? kKbits[speedCode] * 1000 : 0;
}

QJsonObject ReportJson(const RunReport& report, int exitCode, bool interrupted,
                       std::chrono::steady_clock::duration elapsed)
{
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    const auto textOrNull = [&](const std::string& value) {
        return value.empty() ? QJsonValue() : QJsonValue(text(value));
    };
    QJsonObject object;
    object["command"] = text(report.command);
    object["adapter"] = textOrNull(report.adapter);
    object["device"] = textOrNull(report.device);
    // bitRate and speedCode stay null until a speed code was chosen (speedCode above 0).
    object["bitRate"] = report.speedCode > 0 ? QJsonValue(BitRateOfSpeedCode(report.speedCode)) : QJsonValue();
    object["speedCode"] = report.speedCode > 0 ? QJsonValue(report.speedCode) : QJsonValue();
    object["simulated"] = report.simulated;
    if (report.product.empty()) {
        object["panel"] = QJsonValue();
    } else {
        QJsonObject panel;
        panel["product"] = text(report.product);
        panel["version"] = text(std::to_string(report.versionMajor) + "." + std::to_string(report.versionMinor));
        object["panel"] = panel;
    }
    object["outcome"] = OutcomeWord(exitCode, interrupted);
    object["exitCode"] = exitCode;
    object["bytes"] = report.bytes;
    QJsonObject frames;
    frames["sent"] = static_cast<qint64>(report.framesSent);
    frames["received"] = static_cast<qint64>(report.framesReceived);
    object["frames"] = frames;
    QJsonArray files;
    for (const RunReport::File& file : report.files)
        files.append(QJsonObject{{"path", text(file.path)}, {"bytes", static_cast<qint64>(file.bytes)}});
    object["files"] = files;
    QJsonArray errors;
    for (const std::string& error : report.errors)
        errors.append(text(error));
    object["errors"] = errors;
    // The command's own details are copied after the standard keys, so a detail with the same name
    // replaces that key; elapsedSeconds comes later and cannot be replaced.
    for (auto it = report.details.begin(); it != report.details.end(); ++it)
        object[it.key()] = it.value();
    // Microseconds divided by 1e6 keep the fraction: 1234567 µs becomes 1.234567.
    object["elapsedSeconds"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1e6;
    return object;
}

int RunWithReport(CliContext& context, const char* command, const std::vector<std::string>& args, ReportedBody body)
{
    const auto start = std::chrono::steady_clock::now();
    RunReport report;
    report.command = command;
    // The outer report is saved and put back afterwards, so a run nested in another body records
    // into its own report and then hands the context back unchanged.
    RunReport* const outer = context.report;
    context.report = &report;
    const int code = body(context, args, report);
    context.report = outer;
    // A usage error (nothing ran) prints no object. The stop flag is read here, at the end, to
    // choose "interrupted". The flush makes the line appear at once.
    if (report.json && code != kExitUsage) {
        const QJsonObject object = ReportJson(report, code, StopRequested(), std::chrono::steady_clock::now() - start);
        context.out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
        context.out.flush();
    }
    return code;
}

} // namespace cli
