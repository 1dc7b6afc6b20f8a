#pragma once
// The device options (--adapter, --device, --speed, --config) for device commands that live in
// files of their own; the commands of device_commands.cpp use the same parsing.
#include "cli/cli.h"
#include "cli/device_session.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// The "Device options:" lines of --help, with the --config line.
extern const char* const kDeviceOptionsHelp;

// Parses `args` for command `name` with its own `options` plus the device options (and
// --config when `withConfig`); false (message and usage printed) for a wrong command line.
bool ParseDeviceCommand(CliContext& context, const char* name, const std::vector<std::string>& args,
                        std::vector<CliOption> options, bool withConfig, std::size_t minPositionals,
                        std::size_t maxPositionals, CParsedArgs& parsed, DeviceOptions& device);

} // namespace cli
