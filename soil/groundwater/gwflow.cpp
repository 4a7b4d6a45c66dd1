// Construction of the groundwater flow model: the sections "[groundwater_flow]" and
// "[groundwater_tuning]", the link setters and the release.

#include "soil/groundwater/gwflow.h"
#include "tables/parameter_range.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "soil/groundwater/gwflow_physics.h"

#include <cctype>
#include <cstring>

// The constructor reports failure through status: a thrown int becomes the status, anything else
// becomes ConstructionFailed, and 0 means that Construct ran through. The caller therefore has to
// test status before using the object. The base class is constructed outside the try block, so an
// exception from there still reaches the caller.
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
    // The file can still be open here after the early return of Construct or after an error in the
    // middle of a section. The reading code sets controlFile_ to null before it closes the file
    // itself, so no handle is closed twice.
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
}

// ReleaseAll does nothing if DeleteModule has run before. The control point fluxes are written by
// DeleteModule alone; destruction without it drops them.
gwflowclass::~gwflowclass()
{
    ReleaseAll();
}

void gwflowclass::Construct(const SubmodelSettings& s, IrrigationEntry* irrigationTable)
{
    irrigationTable_ = irrigationTable;
    // With routing only, a spin-up or the switch at 0, nothing is read or bound. Setting
    // flowControl_ to 0 also covers the first two cases, so that the link setters ignore their
    // arguments afterwards.
    if (routingOnly_ || s.spinUp != 0 || flowControl_ == 0)
    {
        flowControl_ = 0;
        return;
    }
    // Set before the first step that can fail, so that DeleteModule also releases a model whose
    // construction stopped part of the way.
    built_ = true;
    BindPartitionGrids();
    // The process sees one extra row on each side, except at the edge of the grid. With 100 rows
    // and own rows 26 to 50 the halo runs from 25 to 51; with own rows 1 to 25 it runs from 1 to
    // 26.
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
    // Cleared before the close is checked: if Fatal leaves this method, the constructor must not
    // close the same handle again.
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
    // Has to follow the close above, because it opens the control file anew in the same member and
    // would otherwise overwrite a live handle.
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

namespace
{
constexpr const char* kSection = "[groundwater_flow]";
constexpr const char* kWriteCodes =
    "every second line from 14 to 20, 8 lines on for each further layer";

} // namespace

// The place in the message is taken from the open control file, so a call belongs directly after
// the read of its value. The text in where must match an entry of the range table for this
// section.
void gwflowclass::CheckRead(const char* where, double value)
{
    CheckValue(log_, ControlValuePlace(controlFileName_, controlFile_, kSection),
               ValueRangeOf(kSection, where), value);
}

// The entries have no keys and are recognised by their order alone. A new entry or a changed order
// here shifts the meaning of the lines that follow and also needs the matching "line n" texts.
void gwflowclass::ReadSection()
{
    std::string& line = lineBuffer_;
    ReadControlValue(controlFile_, "%d", &method_, "method in " + name_, line);
    CheckRead("line 3", method_);
    // The relaxation of method 1 sweeps until no head changes by more than maxerror_allowed (m)
    // or maxiter sweeps ran; the other method does not read them.
    ReadControlValue(controlFile_, "%d", &maxIter_, "maxiter in " + name_, line);
    // The entry is read for either method to keep the reading position in step, but its range
    // matters only where the value is used.
    if (method_ == 1)
        CheckRead("line 4", maxIter_);
    ReadControlValue(controlFile_, "%lf", &maxError_, "maxerror_allowed in " + name_, line);
    if (method_ == 1)
        CheckRead("line 5", maxError_);
    ReadControlValue(controlFile_, "%lf", &alpha_, "alpha in " + name_, line);
    CheckRead("line 6", alpha_);
    // 0 or below: the factor is adapted while solving.
    ReadControlValue(controlFile_, "%lf", &sor_, "sor-parameter in " + name_, line);
    CheckRead("line 7", sor_);
    adaptive_ = sor_ <= 0;
    ReadControlValue(controlFile_, "%d", &gridRead_, "grid read parameter in " + name_, line);
    CheckRead("line 8", gridRead_);
    ReadControlValue(controlFile_, "%d", &layerCount_, "number of layers in " + name_, line);
    // Must pass before ReadLayerLines, which sizes layers_ by this count and loops up to it.
    CheckRead("line 9", layerCount_);
    ReadControlValuePair(controlFile_, "%d%d", &controlRow_, &controlCol_,
                         "control_row/column for control point fluxes in " + name_, line);
    // The table's range, narrowed to the grid: the row and column of a cell, "0 0" none.
    const std::string place = ControlValuePlace(controlFileName_, controlFile_, kSection);
    // Gives an empty text for an accepted value, otherwise the text that ends the error message.
    // The last argument is the number of rows or columns, so in a grid of 200 rows a control row
    // of 201 is refused.
    auto outside = [&](const char* where, int value, int last)
    { return ControlCellOutside(place, kSection, where, value, last); };
    const std::string row = outside("line 10", controlRow_, domain_.nrows);
    if (!row.empty())
        Fatal(errc::GroundwaterControlRow,
              "in modul " + name_ + ":\nrow index (" + std::to_string(controlRow_) +
                  ") for output-cell must be between 1 and " + std::to_string(domain_.nrows) +
                  " (Input as row col) or 0 0 " + row);
    const std::string column = outside("line 10, word 2", controlCol_, domain_.ncols);
    if (!column.empty())
        Fatal(errc::GroundwaterControlColumn,
              "in modul " + name_ + ":\ncolumn index (" + std::to_string(controlCol_) +
                  ") for output-cell must be between 1 and " + std::to_string(domain_.ncols) +
                  " (Input as row col) " + column);
    ReadControlValue(controlFile_, "%s", &controlPointFile_,
                     "name of the control point file  " + name_, line);
    // The name is resolved against the output directory and changed in place; DeleteModule later
    // appends to the file under this name.
    if (!MakeAbsolutePath(outputDirectory_, controlPointFile_))
        Fatal(errc::NameTooLong, "the control point file name of " + name_ + " is too long");
    ReadPondFlag();
    ReadLayerLines();
}

// Expects the file at the start of the line after the control point file name. On return the file
// stands at the first layer's head name, whether or not a flag was there, because ReadLayerLines
// continues from that point.
void gwflowclass::ReadPondFlag()
{
    // The optional flag is a line that begins with a number; a grid name (the first layer's
    // heads) follows where it is not given (a line that begins with a blank is a name: " 1"
    // names the heads "1"). A word that begins like a number must be one: "1,5" or "1x" would
    // otherwise count as a flag or as a grid's name.
    const long start = std::ftell(controlFile_);
    std::string word;
    {
        // Stops at the first white space, so a line that begins with a blank gives an empty word,
        // which counts as no flag.
        int c = std::fgetc(controlFile_);
        while (c != EOF && !std::isspace(static_cast<unsigned char>(c)))
        {
            word.push_back(static_cast<char>(c));
            c = std::fgetc(controlFile_);
        }
        // The white space goes back into the stream because SkipRestOfLine below needs the line
        // end. For a line holding just "1", a swallowed line feed would make it skip the following
        // line, the first layer's head name.
        if (c != EOF)
            std::ungetc(c, controlFile_);
    }
    std::string text = "INFO: in modul " + name_ + ": ";
    int flag = 0;
    // False beyond the end of the word, so the tests below may look one character ahead. The cast
    // is needed because isdigit is undefined for negative char values.
    const auto digit = [&](std::size_t i)
    { return i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); };
    const bool sign = !word.empty() && (word[0] == '+' || word[0] == '-');
    const std::size_t f = sign ? 1 : 0; // the first character after a sign
    // Looks only at how the word begins: "1", "-1", ".5" and "+.5" count as numeric, while "-",
    // ".grd" and "heads1" are names. Whether a numeric word is a valid flag is decided by the
    // parse that follows.
    const bool numeric = digit(f) || (f < word.size() && word[f] == '.' && digit(f + 1));
    if (numeric && !ParseWholeNumber(word, flag))
        Fatal(errc::ControlFileEntry,
              "error in control file, Use-Pond-Flag in " + name_ +
                  ControlFileScanner::BadNumberAt(controlFile_, word, true));
    if (!numeric)
    {
        // The word was a grid name, so the file returns to its start for ReadLayerLines to read it
        // again. The seek also discards the character pushed back above.
        std::fseek(controlFile_, start, SEEK_SET);
        pondFlag_ = 0;
        text += "no POND-Grid will be used because Use-Pond-Flag is not present";
    }
    else
    {
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
        CheckRead("line 12", flag);
        pondFlag_ = flag;
        if (pondFlag_ == 0)
            text += "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model";
        else
        {
            // A missing grid is no error. pondFlag_ keeps its value in that case, so it does not
            // show by itself that ponds take part; pondGrid_ has to be tested as well.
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
    // Layers count from 1, so three layers need four records and record 0 keeps its defaults. The
    // defaults matter for ReleaseAll, which walks over all the records even if reading stops at a
    // later layer.
    layers_.assign(static_cast<std::size_t>(layerCount_) + 1, AquiferLayer{});
    std::string& line = lineBuffer_;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        ReadControlValue(controlFile_, "%s", &a.headName,
                         "name of grid with hydraulic heads in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.headCode, "Writegrid (hydraulic heads) in " + name_,
                         line);
        CheckRead(kWriteCodes, a.headCode);
        ReadControlValue(controlFile_, "%s", &a.fxName,
                         "name of grid with x-transmissivities in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.fxCode, "Writegrid x-transmissivities in " + name_,
                         line);
        CheckRead(kWriteCodes, a.fxCode);
        ReadControlValue(controlFile_, "%s", &a.fyName,
                         "name of grid with y-transmissivities in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.fyCode, "Writegrid y-transmissivities in " + name_,
                         line);
        CheckRead(kWriteCodes, a.fyCode);
        ReadControlValue(controlFile_, "%s", &a.balanceName,
                         "name of grid with balances in " + name_, line);
        ReadControlValue(controlFile_, "%d", &a.balanceCode, "Writegrid balances in " + name_,
                         line);
        CheckRead(kWriteCodes, a.balanceCode);
        // The four names derive from the head name alone, so layers need different head names to
        // get different names here.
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
    // Opens the file from its beginning, independent of where ReadSection stopped. If a line below
    // is refused, the handle stays in controlFile_ and the constructor closes it.
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    // The section is optional; without it frozenDepthScaling_ keeps its default.
    if (FindSection("[groundwater_tuning]", false))
    {
        std::string line;
        while (!std::feof(controlFile_) && !std::ferror(controlFile_))
        {
            ControlFileScanner::SkipRestOfLine(controlFile_, line);
            const std::string text = gwflow::TrimTuningLine(line);
            if (text.empty())
            {
                // An empty line ends the section, so a key line behind it would be ignored without
                // notice. The search turns such a line into an error; a line number of 0 means
                // that none was found.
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
            // Tested before the key search, so that a line such as "# frozenDepthScaling" is not
            // parsed as a setting.
            if (text[0] == '#')
                continue; // a comment line
            // A misspelt key would leave the default without a word.
            if (text.find("frozenDepthScaling") == std::string::npos)
                Fatal(errc::UnknownKey, "error in control file, [groundwater_tuning]: the line \"" +
                                            text +
                                            "\" holds no key of the section (its key: "
                                            "frozenDepthScaling; the section ends at the first "
                                            "empty line)");
            // Reading goes on after a hit, so if the key appears twice, the later line wins.
            if (!gwflow::ParseTuningValue(text, frozenDepthScaling_))
                Fatal(errc::ControlFileEntry, "error in control file, [groundwater_tuning]: "
                                              "frozenDepthScaling is no number in the line \"" +
                                                  text + "\"");
            // After the read the file stands at the start of the next line, so the position one
            // byte back lies in the line just read. If its line feed is byte 119, ftell gives 120
            // and the place is looked up for 119. A failed ftell gives -1 and falls back to byte
            // 0.
            const long after = std::ftell(controlFile_);
            CheckValue(
                log_,
                controlFileName_ + ", line " +
                    std::to_string(
                        ControlFileScanner::PlaceOf(controlFile_, after > 0 ? after - 1 : 0).line) +
                    ", [groundwater_tuning]",
                ValueRangeOf("[groundwater_tuning]", "key frozenDepthScaling"),
                frozenDepthScaling_);
        }
    }
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "control file \"" + controlFileName_ + "\" cannot be closed");
}

// Takes effect even when the model is switched off, unlike the two link setters that follow.
void gwflowclass::SetSubSteps(int subSteps)
{
    subSteps_ = subSteps;
}

// Must be called after construction, which settles flowControl_; for a switched-off model the call
// has no effect. Just the pointer is kept, so the matrix has to live as long as it is used.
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
        // Has to come before ReleaseAll, which empties controlRecords_. Construct sets
        // finalOutput_ to 0, so nothing is written unless it has been set to 1 since.
        if (!controlRecords_.empty() && finalOutput_ == 1)
            AppendControlPointFluxes(controlPointFile_, controlFill_, controlRecords_);
        // ReleaseAll calls this once more, so ReleaseTracerGrids has to tolerate a repeated call.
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
    // Set before anything is freed, so that a release that breaks off is not started again by the
    // destructor, which would free the first grids twice.
    released_ = true;
    ReleaseTracerGrids();
    const int ncols = domain_.ncols;
    for (AquiferLayer& a : layers_)
    {
        // An index of 0 means that the grid has no pool entry. The entries are released before the
        // matrices are freed, so that the pool is not left with entries for freed memory.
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
    // The pond grid, the matrix from SetQg, the river records and the irrigation table are absent
    // from this method because the model borrows them.
    if (capStateEntry_ > 0 && pool_)
        ReleaseGrid(capStateEntry_);
    FreeMatrix(capState_, 0, 0, ncols);
    capState_ = nullptr;
    controlRecords_.clear();
    // clear keeps the capacity of the vector; this asks for the memory itself to be given back.
    controlRecords_.shrink_to_fit();
}
