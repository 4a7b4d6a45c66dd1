// ModellApplication::ClearMemory: the final flush, the final outputs in the order the state file
// needs (the channel routing creates it; the soil model, surface routing and snow extend it) and
// the release of everything the application owns.

#include "app/dataassim.h"
#include "app/modapuzr.h"
#include "app/modapuzr_config.h"
#include "app/specialout.h"
#include "config/defltuzr.h"
#include "config/rowwork.h"
#include "config/tracer.h"
#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/gridio/gridwrite.h"
#include "core/gridio/statelock.h"
#include "core/log/diaglog.h"
#include "core/model/zonalstat.h"
#include "core/process/failure.h"
#include "core/process/transport.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuperpos.h"
#include "routing/channel/abfluss.h"
#include "routing/surface/surfrout.h"
#include "snow/snowmod.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "soil/groundwater/gwflow.h"
#include "surface/evapotranspiration/etpetr.h"
#include "surface/interception/interzep.h"
#include "surface/irrigation/irrigate.h"
#include "surface/radiation/expokorr.h"
#include "surface/siltingup/siltingup.h"

#include <algorithm>
#include <filesystem>

namespace
{
template <class T> void Release(std::unique_ptr<T>& object)
{
    if (object)
        object->DeleteModule();
}
} // namespace

void ModellApplication::WriteRowWorkFile()
{
    if (!soil_ || soil_->IsActive() <= 0)
        return;
    const RowWorkCounts own = soil_->RowWork();
    std::vector<double> all = own.Flatten();
    // This process's share, for a look at the cut (whole numbers).
    long sums[5] = {};
    for (int r = 1; r <= own.Rows(); ++r)
        for (int k = 0; k < 5; ++k)
            sums[k] += static_cast<long>(all[static_cast<std::size_t>(k * (own.Rows() + 1) + r)]);
    *log_ << "soil work of this process: " << sums[0] << " cells, " << sums[1]
          << " cell sub-steps, " << sums[2] << " water sub-steps, " << sums[3] << " iterations, "
          << sums[4] << " heat sub-steps" << kEndEntry;
    if (transport::IsDistributed())
        transport::AllReduceSum(all.data(), all.size()); // whole numbers: exact in any order
    if (transport::Rank() != 0)
        return;
    RowWorkCounts counts;
    counts.Unflatten(all, own.Rows());
    if (const std::string fault = WriteRowWork(kRowWorkFile, counts); !fault.empty())
        *log_ << "WARNING: the rows' soil work " << kRowWorkFile << " " << fault << kEndEntry;
}

void ModellApplication::ClearMemory()
{
    bool stateLost = false;
    bool flushing = false; // in the run end's flush of the statistics and per-step files
    try
    {
        *log_ << "reached end of simulation sucessfully" << kEndEntry;
        if (initComplete_)
        {
            flushing = true;
            FlushForEnd();
            flushing = false;
            // The grids of the run are written: their text buffers go before the open sums'
            // collection, which would otherwise come on top of them.
            ReleaseKeptTextBuffers();
            // So do the shadow traces' work memory (the first process's, which traces the
            // whole domain).
            if (radiation_)
                radiation_->ReleaseShadingWork();
            // Before the inputs release their grids (collective).
            openSums_ = CollectOpenSums();
            WriteRowWorkFile();
        }
        else
            SwitchOffFinalOutputs();
        ReleaseInputsAndTracers();
        stateLost = ReleaseStateWriters();
        ReleaseOthers();
        stateLost = FinishStateFile(stateLost);
        // Every file of the end state is written: all of them are put in place, or none.
        stateLost = !endstate::Commit(!stateLost);
        *log_ << "o.k.\n" << kEndEntry;
        *log_ << "deleting modules..." << kEndEntry;
        DeleteObjects();
    }
    catch (int code)
    {
        *log_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
        // The end state's temporary files go first (on a full disk they hold the room the lines
        // need). A file the flush could not write keeps the others from none of their lines:
        // every process writes what it still holds, without messages.
        endstate::Abandon();
        if (flushing)
        {
            transport::AnnounceFailure(code);
            KeepCompleteSteps(code, true);
        }
        throw;
    }
    // Everything else is flushed and released; a run whose state is lost is no success.
    if (stateLost)
        throw errc::StateFileLost;
}

void ModellApplication::FlushForEnd()
{
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        meteo_[i]->FlushOutput();
    superposition_->FlushOutput();
    evapo_->FlushOutput();
    snow_->FlushOutput();
    interception_->FlushOutput();
    irrigation_->FlushOutput();
    siltingUp_->FlushOutput();
    soil_->FlushOutput();
    surfaceRouting_->FlushOutput();
    groundwater_->FlushOutput();
    routing_->FlushOutput();
    specialOutput_->FlushOutput();
    assimilation_->FlushOutput();
    if (services_)
        services_->WriteGridStatistics();
}

void ModellApplication::SwitchOffFinalOutputs()
{
    // A run that never completed its set-up writes no final output and no state.
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        if (meteo_[i])
            meteo_[i]->SetFinalOutput(0);
    modelobject* const objects[] = {
        superposition_.get(), evapo_.get(),          snow_.get(),         interception_.get(),
        irrigation_.get(),    surfaceRouting_.get(), soil_.get(),         siltingUp_.get(),
        groundwater_.get(),   routing_.get(),        radiation_.get(),    precicorr_.get(),
        tracers_.get(),       specialOutput_.get(),  assimilation_.get(), config_.get()};
    for (modelobject* o : objects)
        if (o)
            o->SetFinalOutput(0);
}

void ModellApplication::ReleaseInputsAndTracers()
{
    for (std::size_t i = meteo_.size(); i-- > 1;)
        if (meteo_[i])
            meteo_[i]->DeleteModule();
    teilmodellklasse* const tracerOwners[] = {
        snow_.get(),        interception_.get(),  siltingUp_.get(),   irrigation_.get(),
        groundwater_.get(), superposition_.get(), assimilation_.get()};
    for (teilmodellklasse* m : tracerOwners)
        if (m)
            m->ReleaseTracerGrids();
}

std::string ModellApplication::StateFileForWriting() const
{
    const char* name = soil_ ? soil_->GetStorageFileName() : nullptr;
    const std::string directory = settings_ ? settings_->outputDirectory : std::string();
    return StateFilePath(log_, directory, name ? name : kRoutingOnlyStateFile);
}

std::string ModellApplication::StateFileForReading() const
{
    const char* name = soil_ ? soil_->GetStorageFileName() : nullptr;
    const std::string directory = settings_ ? settings_->inputDirectory : std::string();
    return StateFilePath(log_, directory, name ? name : kRoutingOnlyStateFile);
}

EndStateFolderSet EndStateFolders(const std::string& inputDirectory,
                                  const std::string& outputDirectory,
                                  const std::string& stateFileRead,
                                  const std::string& stateFileWritten)
{
    const auto folderOf = [](const std::string& path)
    { return std::filesystem::path(path).parent_path().string(); };
    EndStateFolderSet f;
    if (!stateFileWritten.empty())
        f.written = {folderOf(stateFileWritten), outputDirectory};
    f.looked = {inputDirectory, outputDirectory};
    if (!stateFileRead.empty())
        f.looked.push_back(folderOf(stateFileRead));
    if (!stateFileWritten.empty())
        f.looked.push_back(folderOf(stateFileWritten));
    return f;
}

EndStateFolderSet ModellApplication::EndStateFoldersOfRun() const
{
    const std::string input = settings_ ? settings_->inputDirectory : std::string();
    const std::string output = settings_ ? settings_->outputDirectory : std::string();
    return EndStateFolders(input, output, StateFileForReading(), StateFileForWriting());
}

void ModellApplication::RecoverBesideStateFiles()
{
    // The input and output folders were looked at before the first read; a journal found only
    // beside a state file of another folder (an absolute name, say) was completed after this run
    // read its grids, which may be the earlier ones: the run cannot go on from them.
    const EndStateFolderSet folders = EndStateFoldersOfRun();
    // The folder of the state files is this run's from here on, as its output folder is.
    statelock::Take(log_, folders.written, controlFile_);
    if (endstate::Recover(log_, folders.looked))
        Fail(log_, errc::StateFileLost,
             "an earlier run's end state beside the state file " + StateFileForReading() + " or " +
                 StateFileForWriting() +
                 " was put in place only now, after this run had read its grids (that folder is "
                 "neither its \"InitialStateDirectory\" nor its \"DefaultOutputDirectory\"): "
                 "the run stops here; started again, it reads that state whole");
}

bool ModellApplication::ReleaseStateWriters()
{
    // The statistics' open lines, before the sub-models finish their statistics.
    const std::vector<zonalstatistic::OpenWindow> windows = zonalstatistic::OpenWindows();
    StateWriterFlags flags;
    flags.routingActive = routing_ && routing_->IsActive() > 0;
    flags.routingWrites = flags.routingActive && routing_->FinalOutput() == 1;
    flags.soilActive = soil_ && soil_->IsActive() > 0;
    flags.soilWrites = flags.soilActive && soil_->WritesStorageContent();
    flags.snowWrites = snow_ && snow_->IsActive() > 0 && snow_->WritesStateSection();
    flags.surfaceRoutingWrites = surfaceRouting_ && surfaceRouting_->WritesStorageContent();
    // The evapotranspiration's section follows the soil model's into the same file.
    flags.evapotranspirationWrites = flags.soilWrites && evapo_ && evapo_->IsActive() > 0;
    // So does the canopy snow model's.
    // The statistics' open lines, when there are (on the first process only).
    // So do the open sums of the grids (on the first process only).
    flags.statisticsWrites = flags.soilWrites && (!windows.empty() || !openSums_.empty());
    flags.interceptionWrites = flags.soilWrites && interception_ && interception_->IsActive() > 0 &&
                               interception_->WritesStateSection();
    // The channel routing writes first and creates the file.
    // The record of this run: its process count and last step.
    StateFileRecord record;
    record.processes = transport::Size();
    record.process = transport::Rank();
    const std::int64_t lastStep[5] = {date_.year, date_.month, date_.day, date_.hour, date_.minute};
    std::copy(lastStep, lastStep + 5, record.lastStep);
    if (config_)
        config_->LanduseParametersDay(record.landuseDay);
    // The first process's file lists what the state holds (FinishStateFile).
    flags.contentsWrites = transport::Rank() == 0;
    stateFile_ = std::make_unique<StateFileAssembly>(log_, StateFileForWriting(), flags, record);
    StateFileAssembly& state = *stateFile_;
    if (routing_)
    {
        state.Write(StateWriter::ChannelRouting,
                    [&](std::FILE* f) { routing_->WriteStorageContent(f); });
        routing_->DeleteModule();
    }
    if (soil_)
    {
        state.Write(StateWriter::SoilModel, [&](std::FILE* f) { soil_->WriteStorageContent(f); });
        soil_->FinishModel();
    }
    Release(siltingUp_);
    if (surfaceRouting_)
        state.Write(StateWriter::SurfaceRouting,
                    [&](std::FILE* f) { surfaceRouting_->WriteStorageContent(f); });
    if (surfaceRouting_)
        surfaceRouting_->FinishModel(flags.routingActive || flags.soilActive);
    if (interception_)
        state.Write(StateWriter::Interception,
                    [&](std::FILE* f) { interception_->WriteStateSection(f); });
    Release(interception_);
    Release(irrigation_);
    if (snow_)
        state.Write(StateWriter::Snow, [&](std::FILE* f) { snow_->WriteStateSection(f); });
    Release(snow_);
    if (evapo_)
        state.Write(StateWriter::Evapotranspiration,
                    [&](std::FILE* f) { evapo_->WriteStateSection(f); });
    state.Write(StateWriter::Statistics,
                [&](std::FILE* f)
                {
                    std::fprintf(f, "%s\n", kStatisticsStateSection);
                    zonalstatistic::WriteWindows(f, windows);
                    WriteOpenSums(f, openSums_);
                });
    openSums_.clear();
    openSumSpill_.reset();
    return state.Lost();
}

void ModellApplication::ReleaseOthers()
{
    Release(evapo_);
    Release(radiation_);
    Release(superposition_);
    Release(precicorr_);
    Release(groundwater_);
    Release(tracers_);
    Release(specialOutput_);
    Release(assimilation_);
    Release(config_);
}

void ModellApplication::DeleteObjects()
{
    for (std::size_t i = meteo_.size(); i-- > 1;)
        meteo_[i].reset();
    meteo_.clear();
    tracers_.reset();
    routing_.reset();
    groundwater_.reset();
    irrigation_.reset();
    siltingUp_.reset();
    surfaceRouting_.reset();
    soil_.reset();
    interception_.reset();
    snow_.reset();
    evapo_.reset();
    radiation_.reset();
    superposition_.reset();
    precicorr_.reset();
    specialOutput_.reset();
    assimilation_.reset();
    services_.reset();
    config_.reset();
    // The pool goes after the objects: their destructors may still release pool entries.
    pool_.reset();
    registry_.reset();
    settings_.reset();
}
