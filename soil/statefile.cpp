/*
 * Names, reads and writes the text file that carries a model's storage state from one run to the
 * next. On reading, a mode number is turned into a plan of who reads what, and the soil part is
 * found by scanning for a section line, with an older section name as fallback. On writing, the
 * model parts add their sections in turn to a temporary file, which takes the final name only when
 * Finish finds that nothing was lost.
 */
#include "soil/statefile.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

std::string StateFileName(const std::string& name, int process)
{
    return name + "_" + std::to_string(process);
}

std::string StateFilePath(DiagnosticsLog* log, const std::string& directory,
                          const std::string& name)
{
    std::string path = name;
    if (!MakeAbsolutePath(directory, path))
        Fail(log, errc::NameTooLong,
             "name of the storage content file " + name + " with its directory " + directory +
                 " is longer than " + std::to_string(kMaxCompletedPathLength) + " characters");
    return path;
}

// Modes 0, 2 and 4 return early and leave the section switches at their defaults. Modes 1 and 3,
// and any unlisted number, fall through to switch on all four section reads. For example, mode 3
// gives StacksAndGrids plus the four sections, and continuesRun becomes true.
StateReadPlan StateReadPlanFor(int readMode)
{
    StateReadPlan p;
    switch (readMode)
    {
    case 0:
    case 4:
        p.snowKeepsName = readMode == 0;
        return p;
    case 1:
        p.soil = SoilStateRead::StacksGridsAndSection;
        break;
    case 2:
        p.soil = SoilStateRead::DistanceAndPonding;
        p.snowKeepsName = false;
        return p;
    case 3:
        p.soil = SoilStateRead::StacksAndGrids;
        break;
    default:
        break;
    }
    p.routingReadsSection = true;
    p.surfaceRoutingReadsSection = true;
    p.snowReadsSection = true;
    p.evapotranspirationReadsSection = true;
    p.continuesRun = p.soil != SoilStateRead::Nothing;
    return p;
}

namespace
{
// Reads one line of any length (without its line feed); false at the end of the file when
// nothing was read.
bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF)
    {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}
} // namespace

// Matches the name anywhere in a line and leaves the file positioned just after that line, so the
// caller can read the section's content straight on.
bool FindStateSection(std::FILE* file, const std::string& section)
{
    std::string line;
    while (ReadLine(file, line))
        if (line.find(section) != std::string::npos)
            return true;
    return false;
}

SoilStateSection OpenSoilStateSection(DiagnosticsLog* log, const std::string& path)
{
    SoilStateSection s;
    s.file.reset(std::fopen(path.c_str(), "rt"));
    if (!s.file)
        Fail(log, errc::StateFileOpen, "error opening storage content file " + path);
    if (FindStateSection(s.file.get(), kSoilStateSection))
        return s;
    if (log)
        *log << "INFORMATION: couldn't find section " << kSoilStateSection << ", looking now for "
             << kSoilStateSectionOld << " in " << path << kEndEntry;
    // The first search ran to the end of the file, so the second must start again from the top.
    std::rewind(s.file.get());
    if (!FindStateSection(s.file.get(), kSoilStateSectionOld))
        Fail(log, errc::StateSectionMissing,
             std::string("error locking for the section ") + kSoilStateSection + " or " +
                 kSoilStateSectionOld + " in " + path);
    s.olderForm = true;
    return s;
}

bool StateWriterWrites(StateWriter writer, const StateWriterFlags& f)
{
    switch (writer)
    {
    case StateWriter::ChannelRouting:
        return f.routingActive && f.routingWrites;
    case StateWriter::SoilModel:
        return f.soilActive && f.soilWrites;
    case StateWriter::SurfaceRouting:
        return f.surfaceRoutingWrites;
    case StateWriter::Snow:
        return f.snowWrites;
    case StateWriter::Evapotranspiration:
        return f.evapotranspirationWrites;
    }
    return false;
}

// Truncating is right only for the first writer. The choice relies on the call order channel
// routing, soil model, surface routing, then the others; a later "w" would wipe sections already
// written. Appending also creates a file that does not exist yet.
const char* StateOpenMode(StateWriter writer, const StateWriterFlags& f)
{
    switch (writer)
    {
    case StateWriter::ChannelRouting:
        return "wt";
    case StateWriter::SoilModel:
        return f.routingActive ? "a" : "w";
    case StateWriter::SurfaceRouting:
        return f.routingActive || f.soilActive ? "a" : "w";
    case StateWriter::Snow:
    case StateWriter::Evapotranspiration:
        return "a";
    }
    return "a";
}

// temporary_ is built from the member path_, because the parameter has been moved from; path_ must
// therefore stay declared before temporary_.
StateFileAssembly::StateFileAssembly(DiagnosticsLog* log, std::string path,
                                     const StateWriterFlags& flags)
    : log_(log), path_(std::move(path)), temporary_(path_ + ".partial"), flags_(flags)
{
}

StateFileAssembly::~StateFileAssembly()
{
    // Without started_ the temporary file may belong to another process, so it is left alone.
    if (started_ && (!finished_ || lost_))
        std::remove(temporary_.c_str());
}

void StateFileAssembly::Lose(const std::string& what)
{
    lost_ = true;
    if (log_)
        *log_ << "FATAL: " << what << " storage content file " << path_ << " (temporary file "
              << temporary_ << "); the state of this run is lost, an earlier file of that name "
              << "stays as it was" << kEndEntry;
}

void StateFileAssembly::Write(StateWriter writer, const std::function<void(std::FILE*)>& section)
{
    // After one loss all later sections are dropped, so an incomplete file cannot be renamed into
    // place.
    if (lost_ || finished_ || !StateWriterWrites(writer, flags_))
        return;
    // A file left by a run that ended before its rename would be appended to. Only a process
    // that writes removes it: the other processes of a run without the soil model share the
    // file's name and must not remove the first process's file while it is being written.
    if (!started_)
        std::remove(temporary_.c_str());
    StateFileHandle file(std::fopen(temporary_.c_str(), StateOpenMode(writer, flags_)));
    if (!file)
    {
        Lose(std::string("error opening (") + std::strerror(errno) + ")");
        return;
    }
    started_ = true;
    try
    {
        section(file.get());
    }
    catch (int)
    {
        // The writer has logged its own FATAL entry.
        Lose("error writing");
        return;
    }
    // The error flag has to be read before closing. fclose comes first in the condition so that it
    // runs in either case, and its own result counts because it flushes buffered data.
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed)
        Lose("error writing");
}

void StateFileAssembly::Finish()
{
    if (finished_)
        return;
    // Set before the rename, so it is tried once and later Write calls do nothing.
    finished_ = true;
    if (lost_ || !started_)
        return;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        Lose(std::string("error renaming (") + std::strerror(errno) + ") onto");
}
