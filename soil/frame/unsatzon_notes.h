#pragma once
// The soil model's notes file ("modell_<p>.log"): appending text to it and formatting its lines.

#include "core/log/diaglog.h"

#include <cstdio>
#include <string>

// Appends text to the notes file name; when it cannot be opened, one entry of before, the name
// and after instead (the run goes on).
inline void AppendNotes(DiagnosticsLog* log, const std::string& name, const std::string& text,
                        const std::string& before, const std::string& after = "")
{
    std::FILE* f = std::fopen(name.c_str(), "a");
    if (!f)
    {
        if (log)
            *log << before << name << after << kEndEntry;
        return;
    }
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// One value printed by a printf format (a line of the notes file).
inline std::string NotesLine(const char* format, double value)
{
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
