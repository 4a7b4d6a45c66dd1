#pragma once
// Reading the control file line by line, for the readers of the configuration that take whole
// lines (preprocessing, key lines, the tracer table). Lines longer than a reader's buffer are
// reported to it, never cut silently.

#include <cstddef>
#include <cstdio>
#include <string>

// Reads one line of stream. Returns false at the end of the file when nothing was read.
// content: the line without its line end, at most limit characters kept; tooLong: the line held
// more than limit characters (the rest is consumed); lineEnd: a "\n" ended the line (false for a
// last line without one).
bool ReadControlLine(std::FILE* stream, std::string& content, std::size_t limit, bool& tooLong,
                     bool& lineEnd);
