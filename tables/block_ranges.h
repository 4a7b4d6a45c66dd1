#pragma once
// The numbers of the table blocks ("<code> <name> ... { key = value; ... }") of
// "[landuse_table]", "[multilayer_landuse]" and "[soil_table]", and of their one-line rows,
// checked before the block is read: every number is a whole word, and every value of a key that
// the table of value ranges (tables/value_ranges.cpp, "key K") holds lies in its range. The
// readers take the first word of a value and split lists at commas, so "0,25" would give 0 and
// 25 and "0.25mm" an unreadable block without a word about the comma or the unit.

#include <cstdio>
#include <string>

class DiagnosticsLog;

// block: the entry's lines joined by "\n", the first of them line firstLine of file (the control
// file's copy that is read; may be empty);
// section: "[landuse_table]"; entry: what one entry is ("land use"). A number with a decimal
// comma or a unit glued to it ends with errc::ControlFileEntry "error in control file, <file>, line N,
// <section>, <entry> <code> (<name>), key K: the word "0,25" is no number ..."; a value out of
// its range with errc::ParameterRange "<file>, line N, <section>, <entry> <code> (<name>)[, <item> i]:
// K = v is outside its range ...", where item is what one value of a list is (listItem: "fix
// point", "horizon"). The entry's code (its first word) is checked against "entry head, word 1".
void CheckBlockNumbers(DiagnosticsLog* log, const std::string& section, const char* entry,
                       const char* listItem, const std::string& file, long firstLine,
                       const std::string& block);

// A one-line row (line line of file): every word that begins as a number is a whole
// one (code errc::ControlFileEntry naming the section, the line and the word).
void CheckRowWords(DiagnosticsLog* log, const std::string& section, const std::string& file,
                   long line, const std::string& row);

// "<file>, line N" of the byte offset of stream ("line N" without a file name).
std::string LinePlace(const std::string& file, std::FILE* stream, long offset);

// The words of a number list that a reader splits itself: the first that begins as a number
// but is none ("0,5", "2mm"), or empty.
std::string FirstBrokenNumber(const std::string& text);
