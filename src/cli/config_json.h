#pragma once
// Configurations as JSON: the document `show --json` prints and its reverse for `build`.
#include "config/config_fields.h"
#include "config/config_image.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <string>
#include <vector>

// The document of `show --json` for an image read from `path` (628 bytes read = the reduced
// layout). Defined with the show command.
QJsonObject ConfigToJson(const std::string& path, const ConfigImage& image, std::size_t bytesRead);

// One leaf of a `show --json` document as the document types it (a number, true or false, a text,
// or null for a switch that is not used): a field's value (Spare: the whole word that holds its
// bits), the width marker beside an identifier, or a text field's 16 stored bytes in hexadecimal.
QJsonValue LeafJson(const ConfigImage& image, const fields::Field& field, fields::Part part, fields::Place at);

// True when the document gives a text field's "nameBytes" beside its name: its 16 bytes are more
// than the text and its NUL padding.
bool HasBytesLeaf(const ConfigImage& image, const fields::Field& field, fields::Place at);

// Adds every field of the field table to a `show --json` document: the named values, the whole
// words they share ("switchFlags", "levelSettings", "canSpeed", ...), the descriptions
// ("greenLedText", ...), and, for a panel or switch name whose 16 bytes are not just the text and
// NUL padding (bytes after the NUL, no NUL, or not UTF-8), its "nameBytes" as hexadecimal.
void AddFieldsJson(QJsonObject& root, const ConfigImage& image);
// Adds "unused": the bytes no field holds, as hexadecimal strings keyed by their decimal start
// offset, so that the document holds every byte of the image.
void AddUnusedBytesJson(QJsonObject& root, const ConfigImage& image);

struct BuiltConfig {
    ConfigImage image; // defaults where the document is silent
    std::size_t size = kConfigBlockSize; // bytes to write: 628 for "layout": "reduced"
    std::vector<std::string> notes; // values that were not used (texts, whole words that the
        // named fields override, fields beyond a reduced layout)
};

// The reverse of ConfigToJson: every value the bytes can hold is taken. Returns false with
// `error` ("switches.3.name: longer than 15 characters") on malformed JSON, an unknown field or
// a value that does not fit its bytes. Paths number switches, identifiers and exports from 1
// and panel types, export values and data bytes from 0, as the window does.
bool BuildConfigFromJson(const QByteArray& text, BuiltConfig& built, std::string& error);
