#pragma once
// The settings file "Relvane.ini": an INI file read and written afresh on every call (nothing
// is cached), with section and key names matched without regard to case and blanks around
// names and values ignored. Writing replaces the whole file at once (temporary file + rename),
// so a reader on another thread or process always sees either the old or the new file, and
// keeps every other line and comment as it was.
//
// Location: "Relvane.ini" beside the program when such a file exists there already, or when the
// program runs from its build tree (the folder above the program's holds CMakeCache.txt), as long
// as this user may write it. Otherwise, as for an installed program, the settings live per user in
// $XDG_CONFIG_HOME/relvane/Relvane.ini (~/.config/relvane/ by default); a key missing from that
// file is then still read from a file beside the program (prepared panel types and counts). No
// file is ever created beside an installed program.
#include <cstddef>
#include <cstdint>
#include <string>

// Path of the settings file in use (the one that is written).
std::string SettingsFilePath();
// The folder that holds the program file, with a trailing '/'.
std::string ProgramFolderPath();
// Treat `folder` as the program's folder (tests). An empty text restores the real one.
void SetProgramFolderOverride(const std::string& folder);
// Use `path` instead of the default settings file (the command line's --settings option, tests).
// An empty path restores the default.
void SetSettingsFileOverride(const std::string& path);

// Reads `key` of `section`, cut to maxLength - 1 characters (maxLength counts the NUL). Returns
// true when the text is not empty; a missing key gives "" and false.
bool ReadSetting(const std::string& section, const std::string& key, std::string& value, std::size_t maxLength);
// Writes the entry, creating file, section or key as needed; returns true on success.
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);
// Reads up to 29 characters; true with the value only when the text is non-empty and all
// digits 0-9 (and fits 32 bits). Otherwise false, `value` unchanged.
bool ReadIntSetting(const std::string& section, const std::string& key, std::uint32_t& value);
bool WriteIntSetting(const std::string& section, const std::string& key, std::uint32_t value);
