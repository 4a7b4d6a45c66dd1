// Construction of the groundwater flow model: the sections "[groundwater_flow]" and
// "[groundwater_tuning]", the link setters and the release.

#include "soil/groundwater/gwflow.h"
#include "tables/parameter_range.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "soil/groundwater/gwflow_physics.h"

#include <cstring>

gwflowclass::gwflowclass(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                         IrrigationEntry* irrigationTable, int subSteps, int controlBufferBytes)
    : teilmodellklasse(log, settings, subSteps, true), controlBufferBytes_(controlBufferBytes)
{
    status = 0;
    try
    {
        Construct(settings, irrigationTable);
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = errc::ConstructionFailed;
    }
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
}

gwflowclass::~gwflowclass()
{
    ReleaseAll();
}

void gwflowclass::Construct(const SubmodelSettings& s, IrrigationEntry* irrigationTable)
{
    irrigationTable_ = irrigationTable;
    if (routingOnly_ || s.spinUp != 0 || flowControl_ == 0)
    {
        flowControl_ = 0;
        return;
    }
    built_ = true;
    BindPartitionGrids();
    haloFirst_ = domain_.firstRow > 1 ? domain_.firstRow - 1 : domain_.firstRow;
    haloLast_ = domain_.lastRow < domain_.nrows ? domain_.lastRow + 1 : domain_.lastRow;
    if (log_)
        *log_ << "file gwflow, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    if (!controlFile_)
    {
        // A negative switch is on, but the base part has closed the file after the time step.
        controlFile_ = std::fopen(controlFileName_.c_str(), "r");
        if (!controlFile_)
            Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
        FindSection("[" + name_ + "]", true);
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
    }
    ReadSection();
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
    ReadTuningSection();
    BindInputGrids();
    CheckAquiferRanges();
    ReplaceTopThickness();
    ChooseThawGrids();
    RegisterLayerGrids();
    FillStartGrids();
    nominalDx_ = domain_.cellsize;
    nominalDy_ = domain_.cellsize;
    FindBoundaryRows();
    SetUpControlPoint();
    finalOutput_ = 0;
    InitLakes("[lake_model]");
}

void gwflowclass::ReadSection()
{
    std::string& line = lineBuffer_;
    ReadControlValue(controlFile_, "%d", &method_, "method in " + name_, line);
    ReadControlValue(controlFile_, "%d", &maxIter_, "maxiter in " + name_, line);
    ReadControlValue(controlFile_, "%lf", &maxError_, "maxerror_allowed in " + name_, line);
    ReadControlValue(controlFile_, "%lf", &alpha_, "alpha in " + name_, line);
    ReadControlValue(controlFile_, "%lf", &sor_, "sor-parameter in " + name_, line);
    // 0 or below: the factor is adapted while solving. A given factor must lie in (0, 2), where
    // successive over-relaxation converges.
    if (sor_ > 0)
        CheckParameterRange(log_, "[" + name_ + "]",
                            ParameterRange{"sor-parameter", 0, false, 2, false}, sor_);
    adaptive_ = sor_ <= 0;
    // The relaxation of method 1 sweeps until no head changes by more than maxerror_allowed (m)
    // or maxiter sweeps ran: at least one sweep and a tolerance not below 0 (0: always maxiter
    // sweeps). The time weighting alpha runs from explicit (0) to implicit (1).
    const std::string where = "[" + name_ + "]";
    if (method_ == 1)
    {
        CheckParameterRange(log_, where, ParameterRange{"maxiter", 1, true, kNoUpperBound, false},
                            maxIter_);
        CheckParameterRange(log_, where,
                            ParameterRange{"maxerror_allowed", 0, true, kNoUpperBound, false},
                            maxError_);
    }
    CheckParameterRange(log_, where, ParameterRange{"alpha", 0, true, 1, true}, alpha_);
    ReadControlValue(controlFile_, "%d", &gridRead_, "grid read parameter in " + name_, line);
    ReadControlValue(controlFile_, "%d", &layerCount_, "number of layers in " + name_, line);
    if (layerCount_ < 1)
        ReportControlFileError("number of layers in " + name_ + " (at least 1)", name_);
    ReadControlValuePair(controlFile_, "%d%d", &controlRow_, &controlCol_,
                         "control_row/column for control point fluxes in " + name_, line);
    if (controlRow_ < 0 || controlRow_ > domain_.nrows)
        Fatal(errc::GroundwaterControlRow,
              "in modul " + name_ + ":\nrow index (" + std::to_string(controlRow_) +
                  ") for output-cell must be between 1 and " + std::to_string(domain_.nrows) +
                  " (Input as row col) or 0 0 ");
    if (controlCol_ < 0 || controlCol_ > domain_.ncols)
        Fatal(errc::GroundwaterControlColumn,
              "in modul " + name_ + ":\ncolumn index (" + std::to_string(controlCol_) +
                  ") for output-cell must be between 1 and " + std::to_string(domain_.ncols) +
                  " (Input as row col) ");
    ReadControlValue(controlFile_, "%s", &controlPointFile_,
                     "name of the control point file  " + name_, line);
    if (!MakeAbsolutePath(outputDirectory_, controlPointFile_))
        Fatal(errc::NameTooLong, "the control point file name of " + name_ + " is too long");
    ReadPondFlag();
    ReadLayerLines();
}

void gwflowclass::ReadPondFlag()
{
    const long start = std::ftell(controlFile_);
    const int first = std::fgetc(controlFile_);
    std::string text = "INFO: in modul " + name_ + ": ";
    if (first != '0' && first != '1')
    {
        std::fseek(controlFile_, start, SEEK_SET);
        pondFlag_ = 0;
        text += "no POND-Grid will be used because Use-Pond-Flag is not present";
    }
    else
    {
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
        pondFlag_ = first - '0';
        if (pondFlag_ == 0)
            text += "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model";
        else
        {
            const int entry = FindGrid("ponding_storage", false);
            if (entry > 0)
            {
                pondEntry_ = entry;
                pondGrid_ = (*pool_)[entry].grid;
            }
            text += std::string("Use-Pond-Flag is 1\n POND-Grid was ") +
                    (pondGrid_ ? "found --> PONDs will be used in GW-Model"
                               : "not found --> no PONDs will be used in GW-Model");
        }
    }
    if (pondFlag_ == 0)
        pondEntry_ = 0;
    if (log_)
        *log_ << text << kEndEntry;
}

void gwflowclass::ReadLayerLines()
{
    layers_.assign(static_cast<std::size_t>(layerCount_) + 1, AquiferLayer{});
    std::string& line = lineBuffer_;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        ReadControlValue(controlFile_, "%s", &a.headName,
                         "name of grid with hydraulic heads in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.headCode, "Writegrid (hydraulic heads) in " + name_,
                         line);
        ReadControlValue(controlFile_, "%s", &a.fxName,
                         "name of grid with x-transmissivities in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.fxCode, "Writegrid x-transmissivities in " + name_,
                         line);
        ReadControlValue(controlFile_, "%s", &a.fyName,
                         "name of grid with y-transmissivities in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.fyCode, "Writegrid y-transmissivities in " + name_,
                         line);
        ReadControlValue(controlFile_, "%s", &a.balanceName,
                         "name of grid with balances in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.balanceCode, "Writegrid balances in " + name_,
                         line);
        a.oldName = gwflow::SuffixedName(a.headName, "_old");
        a.oldOldName = gwflow::SuffixedName(a.headName, "_oldold");
        a.iterName = gwflow::SuffixedName(a.headName, "_olditer");
        a.storageName = gwflow::SuffixedName(a.headName, "_storage");
    }
}

// "[groundwater_tuning]": key lines up to an empty line, the end of the file or the next
// section header; line feeds and carriage-return line feeds alike.
void gwflowclass::ReadTuningSection()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    if (FindSection("[groundwater_tuning]", false))
    {
        std::string line;
        while (!std::feof(controlFile_) && !std::ferror(controlFile_))
        {
            ControlFileScanner::SkipRestOfLine(controlFile_, line);
            const std::string text = gwflow::TrimTuningLine(line);
            if (text.empty())
            {
                const ControlFileScanner::Place stray =
                    ControlFileScanner::KeyLineAfterEnd(controlFile_);
                if (stray.line > 0)
                    Fatal(errc::UnknownKey,
                          ControlFileScanner::KeyLineAfterEndText(
                              "error in control file, [groundwater_tuning]", stray));
                break;
            }
            if (text[0] == '[')
                break;
            if (text[0] == '#')
                continue; // a comment line
            // A misspelt key would leave the default without a word.
            if (text.find("frozenDepthScaling") == std::string::npos)
                Fatal(errc::UnknownKey, "error in control file, [groundwater_tuning]: the line \"" +
                                            text +
                                            "\" holds no key of the section (its key: "
                                            "frozenDepthScaling; the section ends at the first "
                                            "empty line)");
            if (!gwflow::ParseTuningValue(text, frozenDepthScaling_))
                Fatal(errc::ControlFileEntry, "error in control file, [groundwater_tuning]: "
                                              "frozenDepthScaling is no number in the line \"" +
                                                  text + "\"");
        }
    }
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "control file \"" + controlFileName_ + "\" cannot be closed");
}

void gwflowclass::SetSubSteps(int subSteps)
{
    subSteps_ = subSteps;
}

void gwflowclass::SetQg(double** qg)
{
    if (flowControl_ != 0)
        qg_ = qg;
}

void gwflowclass::SetRiverExchangeRecords(RiverExchangeRecord* records)
{
    if (flowControl_ != 0)
        riverRecords_ = records;
}

void gwflowclass::DeleteModule()
{
    if (built_ && !released_)
    {
        if (!controlRecords_.empty() && finalOutput_ == 1)
            AppendControlPointFluxes(controlPointFile_, controlFill_, controlRecords_);
        ReleaseTracerGrids();
        ReleaseAll();
    }
    modelobject::DeleteModule();
}

// Frees every grid and buffer the model owns and releases their pool entries; safe to call
// twice and after a construction that stopped half-way.
void gwflowclass::ReleaseAll()
{
    if (released_)
        return;
    released_ = true;
    ReleaseTracerGrids();
    const int ncols = domain_.ncols;
    for (AquiferLayer& a : layers_)
    {
        const int entries[] = {a.eHead, a.eHeadOld, a.eHeadOldOld, a.eIter, a.eTx,      a.eTy,
                               a.eFx,   a.eFy,      a.eBalance,    a.eTop,  a.eLeakage, a.eStorage};
        for (int e : entries)
            if (e > 0 && pool_)
                ReleaseGrid(e);
        for (Grid g : {a.head, a.headOld, a.headOldOld, a.headIter, a.balance, a.tx, a.ty, a.fx,
                       a.fy, a.leakage, a.top})
            FreeMatrix(g, 0, 0, ncols);
    }
    layers_.clear();
    if (capStateEntry_ > 0 && pool_)
        ReleaseGrid(capStateEntry_);
    FreeMatrix(capState_, 0, 0, ncols);
    capState_ = nullptr;
    controlRecords_.clear();
    controlRecords_.shrink_to_fit();
}
