#pragma once
// What one run of a device command did, for --json: filled in while the command runs (the
// device session records the adapter, device, bit rate and panel; the command its byte counts
// and files) and printed as one JSON object on standard output when it ends.
//
//   int RunRead(CliContext& context, const std::vector<std::string>& args)
//   {
//       return RunWithReport(context, "read", args, ReadBody);
//   }
//
// Everything is called on the program's main thread.
#include "link/exchange_outcome.h"

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct CliContext;

namespace cli {

struct RunReport {
    std::string command;
    bool json = false; // --json was given: the object is printed, results go to standard error

    std::string adapter; // the "Adapter" value in use, "" before one was chosen
    std::string device; // the adapter list entry opened
    int speedCode = 0; // 1-7, 0 before it was chosen
    bool simulated = false;
    std::string product; // "PXU1", "PXU2", "KLB"; "" when no panel answered
    int versionMajor = -1;
    int versionMinor = -1;
    std::uint64_t framesSent = 0;
    std::uint64_t framesReceived = 0;

    // What the command moved, e.g. {"configuration": 1624, "admin": 24} or {"firmware": 3000}.
    QJsonObject bytes;
    struct File {
        std::string path;
        std::uint64_t bytes;
    };
    std::vector<File> files; // only files actually written
    // Why the run failed, in order: the error boxes ("caption: text"), the adapter's sentences
    // (an open that failed, a device that went down or away) and the sentence that no panel
    // answered. Each sentence once.
    std::vector<std::string> errors;
    // Adds a sentence to `errors` unless it is there already; a box ("caption: text") takes the
    // place of its bare sentence.
    void AddError(const std::string& sentence, const std::string& caption = {});
    // What the command adds of its own (the LED masks, whether the panel restarted, ...).
    QJsonObject details;

    void SetPanel(const std::string& productName, int major, int minor);
};

// The word for an exit code in the report: "done", "refused", "usage", "adapter error",
// "no panel", "file error" (or "interrupted" when a stop signal ended the run).
const char* OutcomeWord(int exitCode, bool interrupted);

// The bit rate of a speed code in bit/s (0 for none).
int BitRateOfSpeedCode(int speedCode);

// An exchange's typed outcome as the report's "exchange" object: {"exchange":"write",
// "result":"refused","refusal":"checksum-mismatch","sentence":"...","bytes":1624,"adminBlock":false,
// "restartRequested":false} (and "crc32" for a firmware upload).
QJsonObject ExchangeJson(const ExchangeOutcome& outcome);

// The report as one JSON object.
QJsonObject ReportJson(const RunReport& report, int exitCode, bool interrupted,
                       std::chrono::steady_clock::duration elapsed);

using ReportedBody = int (*)(CliContext& context, const std::vector<std::string>& args, RunReport& report);

// Runs `body` with a report in the context; when the body set report.json and the run was not a
// wrong command line (exit code 2: nothing ran), prints the report as one line of JSON on
// context.out. Returns the body's exit code.
int RunWithReport(CliContext& context, const char* command, const std::vector<std::string>& args, ReportedBody body);

} // namespace cli
