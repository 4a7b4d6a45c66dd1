// ModellApplication::run: the time-step loop, the control state and the flush list.

#include "app/dataassim.h"
#include "app/modapuzr.h"
#include "app/modapuzr_config.h"
#include "app/specialout.h"
#include "config/defltuzr.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/log/diaglog.h"
#include "core/model/zonalstat.h"
#include "core/process/failure.h"
#include "core/process/interrupt.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuperpos.h"
#include "routing/channel/abfluss.h"
#include "routing/surface/surfrout.h"
#include "snow/snowmod.h"
#include "soil/frame/unsatzon.h"
#include "soil/groundwater/gwflow.h"
#include "surface/evapotranspiration/etpetr.h"
#include "surface/interception/interzep.h"
#include "surface/irrigation/irrigate.h"
#include "surface/radiation/expokorr.h"
#include "surface/siltingup/siltingup.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>

const char* const kCtrlCMenu =
    "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
    "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers "
    "and go on\n\nchoose one of the above options: ";

int ReadMenuChoice(std::istream& console)
{
    char c = 0;
    if (!(console >> c)) // skips leading blanks
        return 1;        // no one to answer: finish with everything written
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

int AgreeControlState(int state, DiagnosticsLog& log, std::istream& console)
{
    const int rank = transport::Rank();
    state = transport::MaxReduceBroadcast(state);
    if (state == controlstate::kFinishRequested)
        state = 1; // SIGTERM, or SIGINT in a batch job: finish without asking
    else if (state == 1)
    {
        state = 0;
        if (rank == 0)
        {
            log << kCtrlCMenu << kEndEntry;
            log.Flush();
            state = ReadMenuChoice(console);
        }
    }
    else
        state = 0;
    return transport::MaxReduceBroadcast(state);
}

bool SpinUpRepeats(int spinUp, bool routingOnly, int runCounter, int repeatCnt, int controlState)
{
    // A Ctrl-C "finish" (state 99) ends the run after this step, as it does without spin-up.
    return spinUp == 1 && !routingOnly && runCounter < repeatCnt && controlState != 99;
}

int ModellApplication::run()
{
    try
    {
        if (!routingOnly_ && spinUp_ > 0)
        {
            if (doTemperaturePreSpinUp_ > 0)
                RunTemperaturePreSpinUp();
            if (spinUp_ > 0 && repeatCnt_ < 1)
            {
                endFlag_ = 1;
                return RunExitCode(ControlState());
            }
        }
        int runCounter = 1;
        bool stepDone = false; // a step has run and is not yet marked complete
        while (endFlag_ == 0)
        {
            SetControlState(AgreeControlState(ControlState(), *log_, *console_));
            // Every process has finished the step before (the agreement is collective): only
            // now is it complete, on all of them alike. A process that fails late in a step
            // must not leave the others with that step's lines while its own files lack them.
            if (stepDone)
                MarkStepComplete();
            stepDone = false;
            TakeDate();
            const bool coupled = !routingOnly_ && services_->IsCoupled();
            if (coupled)
                CouplingWait();
            ActOnControlState(true);
            RunMeteoStep();
            RunModelStep();
            RaiseSignalAt("step");
            stepDone = true;
            EndTest();
            if (coupled)
                CouplingInform();
            if (endFlag_ != 0 && SpinUpRepetition(runCounter))
                continue;
        }
        if (stepDone)
            MarkStepComplete();
        return RunExitCode(ControlState());
    }
    catch (int code)
    {
        // The other processes stop at their next exchange with this one instead of waiting
        // for it until the abort, and write their complete steps too.
        transport::AnnounceFailure(code);
        *log_ << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
        if (transport::StoppedBy() >= 0)
            *log_ << "FATAL: process " << transport::StoppedBy() << " failed with code " << code
                  << "; this process stopped with it" << kEndEntry;
        // The end state's temporary files go first: on a full disk they hold the room the
        // complete steps' lines need.
        endstate::Abandon();
        KeepCompleteSteps(code);
        throw;
    }
}

namespace
{
std::string StepText(const ModelDate& d)
{
    return calendar::DateText(d);
}
} // namespace

void ModellApplication::MarkStepComplete()
{
    lastCompleteStep_ = date_;
    ++completeSteps_;
    for (zonalstatistic* s : zonalstatistic::Existing())
        s->MarkStepComplete();
    if (soil_)
        soil_->MarkStepComplete();
    if (groundwater_)
        groundwater_->MarkStepComplete();
    if (routing_)
        routing_->MarkStepComplete();
    if (specialOutput_)
        specialOutput_->MarkStepComplete();
}

void ModellApplication::KeepCompleteSteps(int code, bool atRunEnd)
{
    if (completeSteps_ == 0)
    {
        *log_ << "ERROR: the run failed with code " << code << " in its first step ("
              << StepText(date_) << "): no step is complete, nothing is written" << kEndEntry;
        return;
    }
    // The grids in memory are those of the failed step, some of them changed by it: no grid
    // and no state file is written, so that an earlier state in the output folder stays whole.
    if (atRunEnd)
        *log_ << "ERROR: the run failed with code " << code << " at its end, after its last step ("
              << StepText(lastCompleteStep_) << ", " << completeSteps_ << " steps): the "
              << "statistics lines and the lines of the per-step files are written; no grid and "
              << "no state file is written" << kEndEntry;
    else
        *log_ << "ERROR: the run failed with code " << code << " in the step of " << StepText(date_)
              << "; the last complete step was " << StepText(lastCompleteStep_) << " ("
              << completeSteps_ << " steps): the statistics lines and the lines of the "
              << "per-step files up to it are written; no grid and no state file is written"
              << kEndEntry;
    // Each process writes what it holds, without messages: the others may have stopped anywhere.
    // A file that cannot be written (the one that failed, on a full disk) keeps no other from
    // its lines.
    bool whole = true;
    const auto keep = [&whole](auto&& write)
    {
        try
        {
            write();
        }
        catch (int)
        {
            whole = false;
        }
    };
    for (zonalstatistic* s : zonalstatistic::Existing())
        keep(
            [s]
            {
                s->DropIncompleteLines();
                s->FlushLines();
            });
    if (soil_)
        keep([this] { soil_->KeepCompleteRows(); });
    if (groundwater_)
        keep([this] { groundwater_->KeepCompleteRows(); });
    if (routing_)
        keep([this] { routing_->KeepCompleteRows(); });
    if (specialOutput_)
        keep([this] { specialOutput_->KeepCompleteLines(); });
    if (!whole)
        *log_ << "ERROR: what the failed run computed could not be written completely" << kEndEntry;
}

void ModellApplication::TakeDate()
{
    if (routingOnly_)
        date_ = routing_->GetRoutingModeDate();
    else if (meteo_.size() < 2)
        date_ = ModelDate{-9999, -9999, -9999, -9999, -9999};
    else
        meteo_[1]->GetCurrentDate(date_.minute, date_.hour, date_.day, date_.month, date_.year);
}

void ModellApplication::SetEndTimes(bool withAssimilation)
{
    modelobject* const objects[] = {
        radiation_.get(),      superposition_.get(), evapo_.get(),      snow_.get(),
        interception_.get(),   siltingUp_.get(),     irrigation_.get(), soil_.get(),
        surfaceRouting_.get(), groundwater_.get(),   routing_.get(),    config_.get(),
        specialOutput_.get()};
    for (modelobject* o : objects)
        if (o)
            o->SetEndTime(date_.year, date_.month, date_.day, date_.hour, date_.minute);
    if (withAssimilation && assimilation_)
        assimilation_->SetEndTime(date_.year, date_.month, date_.day, date_.hour, date_.minute);
}

void ModellApplication::KillWithoutSaving()
{
    *log_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << kEndEntry;
    log_->Close();
    // Every process is here: the state was agreed at the start of the step.
    transport::Stop();
    std::exit(98);
}

void ModellApplication::ActOnControlState(bool withAssimilation)
{
    const int state = ControlState();
    if (state == 1)
    {
        // One end date for every input: the current record of the first. (During the
        // temperature pre-spin-up only the first input steps; an end at each input's own record
        // would end the others at their start and fail the run proper.) Without an input
        // (routing-only, or no meteorological input) the end is the date of the step in
        // progress.
        if (meteo_.size() > 1)
        {
            meteo_[1]->GetCurrentDate(date_.minute, date_.hour, date_.day, date_.month, date_.year);
            for (std::size_t i = 1; i < meteo_.size(); ++i)
                meteo_[i]->SetEndTime(date_.year, date_.month, date_.day, date_.hour, date_.minute);
        }
        // The channel routing of routing-only mode ends at its new end date; a run without
        // input ends after every step anyway.
        SetEndTimes(withAssimilation);
        SetControlState(99);
    }
    else if (state == 2)
        KillWithoutSaving();
    else if (state == 3)
    {
        FlushAll(withAssimilation);
        SetControlState(0);
    }
    else if (state > 3)
        SetControlState(0);
    if (state > 0)
        ArmInterruptHandler();
}

void ModellApplication::RunMeteoStep()
{
    const ModelDate& d = date_;
    // Methods 10 and 11 derive their elevation regression from the current station values of
    // their first station file, so it is refitted before every step's interpolation.
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        if (meteo_[i]->Method() == 10 || meteo_[i]->Method() == 11)
            meteo_[i]->CalcStationRegression(0);
    if (superposition_->IsActive() <= 0)
        precicorr_->CorrectStationPrecipitation();
    // The inputs interpolate independently of each other: their cells go in one loop.
    std::vector<meteointerpol*> inputs;
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        inputs.push_back(meteo_[i].get());
    meteointerpol::RunSteps(inputs, d.minute, d.hour, d.day, d.month, d.year);
    superposition_->RunStep(d);
    if (superposition_->IsActive() > 0 || precicorr_->gridCorrectionOnly)
        precicorr_->CorrectPrecipitationGrid();
    if (!routingOnly_)
    {
        const int vegetationStep =
            evapo_->IsActive() > 0 ? static_cast<int>(evapo_->TimeStepMinutes()) : 1440;
        services_->UpdateVariableGrids(d, vegetationStep);
        services_->UpdateLanduseParameterGrids(d, vegetationStep);
    }
    assimilation_->RunStep(d);
    meteointerpol::WriteStepOutputs(inputs);
    superposition_->WriteStepOutput(d);
}

// The radiation correction, the potential evapotranspiration, the irrigation, the snow
// evaporation, the snow and the interception, in this order. A row of the potential
// evapotranspiration reads only the same row's correction factor, and the snow evaporation, the
// snow and the interception each take from a cell what the ones before gave to the same cell, so
// all their cells run in one loop over the rows where the rows agree: each loop alone is too
// light to be worth the threads on a small basin, all together are. The snow's rows join only
// when nothing between the potential grids' rows and their output reads them (no irrigation,
// every output of them taken row by row, no response-unit copies).
void ModellApplication::RunSurfaceCells()
{
    const ModelDate& d = date_;
    const bool radiation = radiation_->StartStep(d);
    const ModelDomain rb = radiation_->Domain();
    const ModelDomain eb = evapo_->Domain();
    const bool radiationRows = radiation && evapo_->IsActive() > 0 && rb.firstRow == eb.firstRow &&
                               rb.lastRow == eb.lastRow;
    if (radiation && !radiationRows)
    {
        radiation_->CellRows();
        radiation_->EndStep();
    }
    const bool potential = evapo_->StartPotential(d);
    const ModelDomain sb = snow_->Domain();
    const bool snowRows = potential && !interceptionFirst_ && irrigation_->IsActive() <= 0 &&
                          evapo_->PotentialGridsFinalInRows() && evapo_->SnowEvaporationInRows() &&
                          sb.firstRow == eb.firstRow && sb.lastRow == eb.lastRow;
    if (!snowRows)
    {
        if (potential)
        {
            ForEachRow(eb.firstRow, eb.lastRow,
                       [&](int r)
                       {
                           if (radiationRows)
                               radiation_->CellRow(r);
                           evapo_->PotentialRow(r);
                       });
            evapo_->EndPotential(d);
        }
        if (radiationRows)
            radiation_->EndStep();
        RunIrrigationSnowAndInterception();
        return;
    }
    irrigation_->RunStep(d); // inactive
    evapo_->StartSnowEvaporation(d);
    const bool snow = snow_->StartCells(d);
    const ModelDomain ib = interception_->Domain();
    const bool together = snow && interception_->IsActive() > 0 && sb.firstRow == ib.firstRow &&
                          sb.lastRow == ib.lastRow && interception_->StartStep(d);
    ForEachRow(eb.firstRow, eb.lastRow,
               [&](int r)
               {
                   if (radiationRows)
                       radiation_->CellRow(r);
                   evapo_->PotentialRow(r);
                   evapo_->SnowEvaporationRow(r);
                   if (snow)
                       snow_->CellsRow(r, d);
                   if (together)
                       interception_->StepRow(r);
               });
    evapo_->EndPotential(d);
    if (radiationRows)
        radiation_->EndStep();
    evapo_->EndSnowEvaporation(d);
    if (snow)
        snow_->EndCells(d);
    if (together)
        interception_->EndStep(d);
    else
        interception_->RunStep(d);
}

void ModellApplication::RunIrrigationSnowAndInterception()
{
    const ModelDate& d = date_;
    irrigation_->RunStep(d);
    if (interceptionFirst_)
    {
        evapo_->CalcSnowEvaporation(d);
        interception_->RunStep(d);
        snow_->RunStep(d);
    }
    else
        RunSnowAndInterception();
}

void ModellApplication::RunSnowAndInterception()
{
    const ModelDate& d = date_;
    // The snow evaporation takes from a cell's snow before the snow's cells take it, and the
    // interception's cells take what the snow's cells gave to the same cell (the water input),
    // so both run their rows in the snow's loop over the rows, one before and one after the
    // snow's cells of the row: each loop alone is too light to be worth the threads on a small
    // basin, the three together are.
    const ModelDomain sb = snow_->Domain();
    const ModelDomain ib = interception_->Domain();
    const ModelDomain eb = evapo_->Domain();
    const bool evaporation =
        evapo_->SnowEvaporationInRows() && sb.firstRow == eb.firstRow && sb.lastRow == eb.lastRow;
    if (!evaporation)
        evapo_->CalcSnowEvaporation(d);
    else
        evapo_->StartSnowEvaporation(d);
    bool together = false;
    auto start = [&]
    {
        together = interception_->IsActive() > 0 && sb.firstRow == ib.firstRow &&
                   sb.lastRow == ib.lastRow && interception_->StartStep(d);
        return together;
    };
    const auto before = [&](int r) { evapo_->SnowEvaporationRow(r); };
    const bool ran = snow_->RunStep(
        d, start, [&](int r) { interception_->StepRow(r); },
        evaporation ? std::function<void(int)>(before) : nullptr);
    if (evaporation)
    {
        // Without the snow's cells the rows run on their own.
        if (!ran)
            ForEachRow(eb.firstRow, eb.lastRow, before);
        evapo_->EndSnowEvaporation(d);
    }
    if (together)
        interception_->EndStep(d);
    else
        interception_->RunStep(d);
}

void ModellApplication::RunModelStep()
{
    const ModelDate& d = date_;
    RunSurfaceCells();
    siltingUp_->RunStep(d);

    soil_->StepStart(d);
    surfaceRouting_->StepStart(d);
    evapo_->StepStart(d);
    groundwater_->StepStart(d);
    const int n = soil_->GetSubSteps();
    for (int i = 1; i <= n; ++i)
    {
        soil_->SubStep(d);
        surfaceRouting_->SubStep(d);
        evapo_->SubStep(d);
        groundwater_->SubStep();
        specialOutput_->CollectValues(d, 1, i);
    }
    snow_->StepEnd(d);
    // After the snow model's yearly evaluation, which may change the interception's stores.
    interception_->WriteStepEndGrids();
    soil_->ComputeMaxPumping();
    soil_->StepEnd(d);
    surfaceRouting_->StepEnd(d);
    evapo_->StepEnd(d);
    groundwater_->StepEnd(d);
    routing_->RunStep(d);

    if (!routingOnly_)
    {
        services_->OutputStandardGrids(d);
        services_->OutputVariableGrids(d);
        services_->ResetGridStatistics();
        services_->AddGridStatistics();
        services_->ReduceGridStatistics(d);
    }
    specialOutput_->CollectValues(d, 0, 0);
    EndFloatingPointErrorReport();
}

void ModellApplication::EndTest()
{
    if (routingOnly_)
    {
        endFlag_ = routing_->IsRoutingModeFinished() ? 1 : 0;
        routing_->ReadRoutingModeRow();
        return;
    }
    if (meteo_.size() < 2)
    {
        endFlag_ = 1;
        return;
    }
    // A control state 1 has already ended the loop for a run without input.
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        meteo_[i]->AdvanceRecord();
    endFlag_ = 1;
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        if (!meteo_[i]->IsAtEnd())
            endFlag_ = 0;
}

bool ModellApplication::SpinUpRepetition(int& runCounter)
{
    RaiseSignalAt("spin-up");
    if (!SpinUpRepeats(spinUp_, routingOnly_, runCounter, repeatCnt_, ControlState()))
        return false;
    // A finish that SIGTERM (or SIGINT in a batch job) asked for in the repetition's last step
    // is not agreed yet: it ends the run here, on every process alike, instead of after the
    // next repetition's first step.
    if (transport::MaxReduceBroadcast(ControlState() == controlstate::kFinishRequested ? 1 : 0))
        return false;
    *log_ << "INFO: SpinUp reached end of defined time range for run #" << runCounter
          << ", resetting inputs and starting again now (repetition " << runCounter + 1 << " of "
          << repeatCnt_ << ")" << kEndEntry;
    ++runCounter;
    endFlag_ = 0;
    for (std::size_t i = 1; i < meteo_.size(); ++i)
    {
        meteo_[i]->RewindInput();
        meteo_[i]->AdvanceRecord();
    }
    return true;
}

void ModellApplication::FlushAll(bool withAssimilation)
{
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        meteo_[i]->FlushOutput();
    superposition_->FlushOutput();
    evapo_->FlushOutput();
    snow_->FlushOutput();
    interception_->FlushOutput();
    siltingUp_->FlushOutput();
    irrigation_->FlushOutput();
    soil_->FlushOutput();
    surfaceRouting_->FlushOutput();
    groundwater_->FlushOutput();
    routing_->FlushOutput();
    services_->WriteGridStatistics();
    specialOutput_->FlushOutput();
    if (withAssimilation)
        assimilation_->FlushOutput();
}
