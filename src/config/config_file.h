#pragma once
// Configuration files: the raw 1624-byte configuration block, nothing else. Files of exactly
// 628 bytes (the reduced layout) and of 1624 bytes or more (the first 1624 count) are accepted
// on reading; files are always written with all 1624 bytes.
#include "config/config_image.h"
#include "config/prompt.h"

#include <cstddef>
#include <string>

// How a save flow ended: written, declined at "File already exists. Overwrite file?", or failed
// (the failure has been shown through the prompt).
enum class SaveOutcome { Saved, Declined, Failed };

// True for the file lengths that are read as a configuration (628 and 1624).
bool IsAcceptedConfigLength(std::size_t bytesRead);

// Opens `path`, resets the whole image (admin block included) to the defaults and reads up to
// 1624 bytes into the configuration block. Returns the count read. When the file cannot be
// opened, returns 0, sets *openError to the error number and leaves the image untouched
// (*openError is 0 otherwise).
std::size_t ReadConfigFile(const std::string& path, ConfigImage& image, int* openError = nullptr);

// Writes the 1624 bytes of the configuration block as the file `path`, replacing an old file
// only once every byte is written and flushed: a failed write leaves the old file as it was.
// Returns the count written: 1624 on success, less on failure (0 with *openError set when the
// file could not be created; 0 also when the finished file could not be put in place).
std::size_t WriteConfigFile(const std::string& path, const ConfigImage& image, int* openError = nullptr);

// When `path` names an existing file, asks "File already exists. Overwrite file?" and returns
// whether the answer was Yes; true without asking when there is no such file.
bool ConfirmOverwrite(const std::string& path, IPrompt& prompt);

// The Open command after its file dialog: reads the file into the image and reports failures.
// Returns true when the file was accepted, so the pages must load from the image and the title
// may show the file's name. A refused length leaves the defaults overlaid with the bytes read.
// `bytesRead`, when given, receives the count read (0 when the file could not be opened).
bool OpenConfigFile(const std::string& path, ConfigImage& image, IPrompt& prompt, std::size_t* bytesRead = nullptr);

// The Save command after its file dialog (the caller has stored the pages and updated the
// checksums): confirms an overwrite, writes the file and reports the result.
SaveOutcome SaveConfigFile(const std::string& path, const ConfigImage& image, IPrompt& prompt);
