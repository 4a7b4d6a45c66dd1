// defaultini: the cell partition among processes (stage 6), the river links built with it, and
// the "MPIRegions" file (stage 7).

#include "config/defltuzr.h"
#include "config/partition_build.h"

#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"

#include <cstdio>

namespace
{
// Longest control-file line the switch reader skips.
constexpr int kSkipLine = 2400;
} // namespace

int defaultini::ReadReinfiltrationSwitch()
{
    // Found wherever it stands in the lists: the standard grids listed before it hold no grid
    // yet at this stage.
    const int linksEntry = pool_ ? FindGrid("river_links", true) : 0;
    std::FILE* const previous = controlFile_;
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
    {
        controlFile_ = previous;
        Fatal(errc::ControlFileOpen, "Error opening " + controlFileName_);
    }
    int values[4] = {0, 0, 0, 0};
    bool found = false;
    try
    {
        found = FindSection("[unsatzon_model]", false);
        for (int i = 0; found && i < 4; ++i)
        {
            if (i > 0)
            {
                // The rest of the current line, then the next value.
                int ch = 0;
                for (int n = 0; n < kSkipLine && (ch = std::fgetc(controlFile_)) != EOF; ++n)
                    if (ch == '\n')
                        break;
            }
            ControlFileScanner::ReadNumber(
                log_, controlFile_, values[i],
                "looking for re-infiltration parameter in [unsatzon_model]", "");
        }
    }
    catch (...)
    {
        std::fclose(controlFile_);
        controlFile_ = previous;
        throw;
    }
    const int closed = std::fclose(controlFile_);
    controlFile_ = previous;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
    // The soil model treats 2 and above as re-infiltration on.
    return found && values[3] >= 2 && linksEntry > 0 ? linksEntry : 0;
}

void defaultini::MakeMpiPartition()
{
    // The switch and the pool are checked before the first message, and their outcome is
    // shared, so that a failure ends every process alike instead of leaving the others waiting.
    int status = 0;
    int linksEntry = 0;
    try
    {
        if (processNumber_ == 0)
            linksEntry = ReadReinfiltrationSwitch();
        int free = 0;
        for (int i = GridPool::kFirstEntry; i <= GridPool::kLastEntry && free < 3; ++i)
            if (!(*pool_)[i].fileName)
                ++free;
        if (free < 3)
            Fatal(errc::NoFreeGrid,
                  "when trying to create MPI-Regions: no free grid found in memory (at position " +
                      std::to_string(GridPool::kLastEntry + 1) + ")");
    }
    catch (int code)
    {
        status = code;
    }
    status = transport::MaxReduceBroadcast(status);
    if (status != 0)
        throw status;

    PartitionInput input;
    input.geometry = domain_;
    if (processNumber_ == 0)
    {
        input.zone = (*pool_)[1].grid;
        input.elevation = (*pool_)[2].grid;
        input.riverLinks = linksEntry > 0 ? (*pool_)[linksEntry].grid : nullptr;
    }
    partition_ = std::make_unique<CellPartition>(*this);
    partition_->Build(input, log_);

    const int first = partition_->HeldFirst();
    const int last = partition_->HeldLast();
    regionsEntry_ = pool_->FirstFreeEntry();
    RegisterGrid(regionsEntry_, "", partition_->Regions(), nullptr, 1, "MPIRegions", 0, first,
                 last);
    ++gridCount_;
    helperEntry_ = pool_->FirstFreeEntry();
    RegisterGrid(helperEntry_, "", partition_->Helper(), nullptr, 1, "MPIHelper", 0, first, last);
    ++gridCount_;
    haloEntry_ = pool_->FirstFreeEntry();
    RegisterGrid(haloEntry_, "", partition_->Halo(), nullptr, 1, "MPIHalo", 0,
                 partition_->HaloFirst(), partition_->HaloLast());
    ++gridCount_;

    domain_.firstRow = partition_->FirstRow();
    domain_.lastRow = partition_->LastRow();
    // The first process holds the grids made from here on over all rows, but computes on its
    // band (and reads the halo row on each side) only; the other rows get small pages.
    SetLargePageRows(domain_.firstRow - 1, domain_.lastRow + 1);
    SetOwnerGrid(partition_->Regions());
    SetStripListGrid(partition_->Helper());
    SetCellCounts(partition_->CellCounts().data());
    SetStrips(&partition_->SendStrips(), &partition_->ReceiveStrips());
}

namespace
{
const char* const kRegionsFile = "MPIRegions_0";
} // namespace

void defaultini::ClaimRegionsFile()
{
    if (!partition_)
        return;
    const std::string name = kRegionsFile;
    const GridWriteOptions forms = OutputForms();
    // Inputs are claimed by the first process; the outcome goes to all.
    std::string clash;
    int code = 0;
    if (processNumber_ == 0)
    {
        std::string path = name; // as the grid writer completes it (a short name fits)
        if (!MakeAbsolutePath(outputDirectory_, path))
            path = outputDirectory_ + name;
        const std::string file = forms.netcdf ? AppendNcExtension(path) : path;
        clash = fileuse::ClaimOutput(file, "the partition grid of the processes", this);
        if (!clash.empty())
            code =
                fileuse::InputReader(file).empty() ? errc::OutputSameFile : errc::OutputOverInput;
    }
    code = transport::MaxReduceBroadcast(code);
    if (code != 0)
        Fatal(code, clash.empty() ? "an output would be written over an input or another output "
                                    "(see the first process)"
                                  : clash);
}

void defaultini::WriteRegionsFile()
{
    if (!partition_)
        return;
    const std::string name = kRegionsFile;
    const GridWriteOptions forms = OutputForms();
    // Text alone: every process writes its own cells (the owner grid is this grid), so the
    // others do not wait in the scatter that follows while the first process formats the
    // whole grid. Other forms, and a partition without one run of cells per process: the
    // first process writes the grid it holds whole.
    if (forms.text && !forms.netcdf &&
        WriteTextByProcesses(name, partition_->Regions(), nullptr, 0, false))
        return;
    if (processNumber_ == 0)
        WriteGrid(name, partition_->Regions(), forms);
}

const CellPartition* defaultini::GetCellPartition() const
{
    return partition_.get();
}

void defaultini::ReleasePartition()
{
    if (!partition_)
        return;
    SetOwnerGrid(nullptr);
    SetStripListGrid(nullptr);
    SetCellCounts(nullptr);
    SetStrips(nullptr, nullptr);
    ReleaseGrid(haloEntry_);
    ReleaseGrid(helperEntry_);
    ReleaseGrid(regionsEntry_);
    regionsEntry_ = helperEntry_ = haloEntry_ = 0;
    partition_.reset();
}
