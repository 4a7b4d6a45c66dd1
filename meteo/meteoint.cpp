/*
 * Builds, describes and tears down one interpolated meteorological input: its settings, cell
 * grids, station tables, regression state, result grid in the shared grid pool and statistics
 * file. The constructor runs Construct, whose steps depend on one another: the pool must be known
 * before grids are looked up, the section read before the method is tested, and the banner
 * formatted before the statistics header is written. What the object allocates passes through
 * ReleaseOwned, which a failing constructor, DeleteModule and the destructor share. Besides the
 * setup, there are small per-step services: a progress line, the current date, and the writing of
 * result grids for one input or for several together.
 */
#include "meteo/meteoint.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <omp.h>
#include <sstream>

// A throwing constructor never reaches the destructor of this class, so both handlers call
// ReleaseOwned themselves. An int thrown by Construct is an error code and goes on unchanged;
// anything else becomes ConstructionFailed. The code is stored in status as well as thrown, so a
// caller may look at either.
meteointerpol::meteointerpol(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                             const std::string& name, int timeStepMinutes, int resultPoolIndex,
                             const ModelDate& start, std::int64_t modelStep,
                             const std::string& modelStepFrom)
    : modelobject(log, settings.controlFileName, settings.writeAsciiGrids,
                  settings.writeDoubleGrids, settings.writeNetcdfGrids, settings.inputDirectory,
                  settings.outputDirectory, settings.cellCounts, settings.sendStrips,
                  settings.receiveStrips, settings.spinUp, nullptr)
{
    status = 0;
    // Set before Construct because RegisterResultGrid takes this pool position as given and does
    // not search for a free one.
    resultPoolIndex_ = resultPoolIndex;
    modelStep_ = modelStep;
    modelStepFrom_ = modelStepFrom;
    try
    {
        Construct(settings, name, timeStepMinutes, start);
    }
    catch (int code)
    {
        ReleaseOwned();
        status = code;
        throw;
    }
    catch (...)
    {
        ReleaseOwned();
        status = errc::ConstructionFailed;
        throw errc::ConstructionFailed;
    }
}

meteointerpol::~meteointerpol()
{
    ReleaseOwned();
}

// May run more than once, and on a half-built object: each handle is tested before its release and
// reset afterwards, so a second call finds nothing to do. A pool entry is released before the
// matrix behind it is freed, otherwise the pool would for a moment point at freed memory.
void meteointerpol::ReleaseOwned()
{
    CloseGridList();
    if (controlFile_)
    {
        std::fclose(controlFile_);
        controlFile_ = nullptr;
    }
    // An index of -1 means that no pool entry was taken. The matrices are freed separately below,
    // since one can exist without being registered.
    for (int* index : {&rotatedXPoolIndex_, &rotatedYPoolIndex_})
    {
        if (pool_ && *index > 0)
            ReleaseGrid(*index);
        *index = -1;
    }
    for (Grid* g : {&rotatedXGrid_, &rotatedYGrid_})
        if (*g)
        {
            FreeMatrix(*g, domain_.firstRow, domain_.lastRow, domain_.ncols);
            *g = nullptr;
        }
    if (scenarioGrid_)
    {
        if (pool_ && scenarioPoolIndex_ > 0)
            ReleaseGrid(scenarioPoolIndex_);
        FreeMatrix(scenarioGrid_, domain_.firstRow, domain_.lastRow, domain_.ncols);
        scenarioGrid_ = nullptr;
    }
    if (resultGrid_)
    {
        // The pool position is known from the start of construction, so the index cannot tell
        // whether the entry was taken. The flag does: without it, a failure between allocation and
        // registration would release an entry that this object never filled.
        if (pool_ && resultRegistered_)
            ReleaseGrid(resultPoolIndex_);
        // The bounds must be those used for the allocation. They differ from the domain rows for
        // method 9 on process 0, where the grid covers rows 1 to nrows.
        FreeMatrix(resultGrid_, resultFirstRow_, resultLastRow_, domain_.ncols);
        resultGrid_ = nullptr;
        resultRegistered_ = false;
    }
    statistic_.reset();
    ReleaseSplines();
}

// The order matters. The section supplies the method, grid name and write code that the result
// grid needs; the result grid takes its fixed pool position before the scenario grid looks for a
// free one; station files are opened before CheckMethod counts stations, and that count is checked
// before the station mesh is prepared.
void meteointerpol::Construct(const SubmodelSettings& settings, const std::string& name,
                              int timeStepMinutes, const ModelDate& start)
{
    // 2. Source and name.
    if (log_)
        *log_ << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    SetName(name);
    if (log_)
        *log_ << "DEBUG: initializing interpolator for " << name_ << kEndEntry;

    // 3. Arguments, zone and elevation grids, spin-up grids, end index.
    TakeSettings(settings, timeStepMinutes, start);
    // 4. Cell weights and coordinates.
    FindCellGrids();
    // 5, 6. The section.
    ReadInterpolatorSection();
    // 7, 8. Result grid and scenario grid.
    RegisterResultGrid();
    // Reading and registering a scenario grid is limited to scenario methods 5 and 6 with
    // scenarios switched on; otherwise no extra pool position is used.
    if (s_.scenarioUse == 1 && (s_.scenarioMethod == 5 || s_.scenarioMethod == 6))
        ReadScenarioGrid();
    // 9 to 12. Station files, regression files and the grid list.
    OpenInputFiles(timeStepMinutes);
    // 13. End flag and method range.
    CheckMethod();
    PrepareStationsAndRegression();
    if (IsStationMethod())
    {
        CheckStationsInReach();
        CheckStationPlaces();
        CheckStationAltitudes();
    }

    // 14, 15. Banner and statistics file.
    FormatBanner();
    CreateStatistics();

    // 17. Optional scaling grid.
    const int scaling = FindGrid("ScalingGrid_" + name_, false);
    // The grid is optional: the lookup returns 0 when there is none, and scalingGrid_ then keeps
    // its previous value. The pointer is borrowed from the pool and is not freed here.
    if (scaling > 0)
        scalingGrid_ = (*pool_)[scaling].grid;
}

// Copies the settings and borrows pointers to the shared tables and grids, none of which
// ReleaseOwned frees. The pool is tested before its first use: positions 1 and 2 are read directly
// as zone and elevation grid, the others are looked up by name.
void meteointerpol::TakeSettings(const SubmodelSettings& settings, int timeStepMinutes,
                                 const ModelDate& start)
{
    registry_ = settings.registry;
    SetShiftMinutes(settings.minToIntEnd);
    reportInterval_ = settings.reportInterval;
    timeStepMinutesModel_ = timeStepMinutes;
    // Element 0 holds the number of codes and the codes follow from index 1: the codes 7, 8, 9 are
    // stored as 3, 7, 8, 9. CreateStatistics relies on this layout when it passes element 0 as the
    // count and the whole array beside it.
    outputList_.assign(1, static_cast<int>(settings.outputCodes.size()));
    outputList_.insert(outputList_.end(), settings.outputCodes.begin(), settings.outputCodes.end());
    pool_ = settings.pool;
    zoneRank_ = settings.zoneRank;
    zoneRecords_ = settings.zoneRecords;
    rowExtents_ = settings.rowExtents;
    zoneCount_ = settings.zoneCount;
    maxZoneCode_ = settings.maxZoneCode;
    domain_ = settings.Domain();
    landuseTable_ = settings.landuseTable;
    soilTable_ = settings.soilTable;
    multilayerTable_ = settings.multilayerTable;
    spinUp_ = settings.spinUp;
    hruList_ = settings.hruList;
    start_ = start;
    if (!pool_)
        Fail(log_, errc::RequiredGridMissing,
             "meteorological input " + name_ + " without grid pool");
    zoneGrid_ = (*pool_)[1].grid;
    elevationGrid_ = (*pool_)[2].grid;
    // The two response unit grids are required with spin-up only; a run without it can do without
    // them.
    if (spinUp_)
    {
        hruGrid_ = (*pool_)[RequireGrid("HydrologicResponseUnits")].grid;
        masterHruGrid_ = (*pool_)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    rotatedXPoolIndex_ = -1;
    rotatedYPoolIndex_ = -1;
    SetEndTime(settings.end.year, settings.end.month, settings.end.day, settings.end.hour,
               settings.end.minute);
}

// RelCellArea is first looked up as optional, where 0 means not found, so that its absence ends
// with its own error code and text; the lookup after that must succeed. The working cell
// coordinates start as the unrotated ones and share their memory.
void meteointerpol::FindCellGrids()
{
    if (FindGrid("RelCellArea", false) == 0)
        Fail(log_, errc::RelCellAreaMissing,
             "\n-----------------------------------------------------------\nTalvo-ORV no longer "
             "works without a RelCellArea-Grid.\nIf this message appears, then something is "
             "wrong with the code,\nso please contact the author.\n"
             "-----------------------------------------------------------\n\n");
    relCellArea_ = (*pool_)[RequireGrid("RelCellArea")].grid;
    coordXGrid_ = (*pool_)[RequireGrid("CoordX")].grid;
    coordYGrid_ = (*pool_)[RequireGrid("CoordY")].grid;
    cellXGrid_ = coordXGrid_;
    cellYGrid_ = coordYGrid_;
}

// Uses the method read from the section to decide which files are opened. For methods 2 and 3 a
// step of 30 minutes is refused, one of 60 is accepted.
void meteointerpol::OpenInputFiles(int timeStepMinutes)
{
    // 9. The dates of the station files and of the input start as the missing marker.
    const std::int64_t marker = -static_cast<std::int64_t>(s_.stationNodata) - 1;
    // With a station nodata value of 9999 the marker is -10000, the same "no result" value that
    // the interpolation functions use. No real date equals it, so a table that has read no record
    // can be told from one that has.
    for (StationTable& table : stations_)
        table.SetDate(StationDate{marker, marker, marker, marker, marker});
    current_.hour = current_.day = current_.month = current_.year = marker;

    // 10. Station files.
    if (IsStationMethod())
        OpenStationFiles();

    // 11, 12. Regression files (methods 2 and 3) and the grid list (method 9).
    if ((s_.method == 2 || s_.method == 3) && timeStepMinutes < 60)
        Fail(log_, errc::RegressionStepTooShort,
             "interpolation method 2 or 3 with externally prepared regression files does not "
             "work for time steps less than one hour - please use interpolation methods 10 or 11 "
             "instead");
    if (s_.method == 9)
        OpenGridList();
}

// Has to follow OpenInputFiles, because the number of stations is known once the station file is
// open. Methods 5 to 8 work on the station mesh and are refused with fewer than two stations in
// the first file.
void meteointerpol::CheckMethod()
{
    atEnd_ = false;
    if (s_.method < 1 || s_.method > kMethodCount)
        Fail(log_, errc::MeteoMethodRange,
             "error! interpolation method has to range from 1..12 (here: " +
                 std::to_string(s_.method) + ")\n");

    // The station mesh joins each station to its nearest neighbour: one station has none.
    if (s_.method >= 5 && s_.method <= 8 && stations_[0].StationCount() < 2)
        Fail(log_, errc::MeteoMeshStations,
             "interpolation method " + std::to_string(s_.method) + " of " + name_ +
                 (s_.method <= 6 ? " (bilinear interpolation in the station mesh)"
                                 : " (bicubic splines in the station mesh)") +
                 " needs at least two stations, " + stations_[0].FileName() + " has " +
                 std::to_string(stations_[0].StationCount()));
}

// Cells and stations are rotated by the same mesh orientation, so that orientation is estimated
// first. Distances and mesh cells are meaningful only when both sets of coordinates lie in one
// rotated system; changing one rotation means changing the other.
void meteointerpol::PrepareStationsAndRegression()
{
    // Station geometry of the methods with station files.
    if (IsStationMethod())
    {
        EstimateMeshOrientation();
        MakeRotatedCoordinateGrids();
        RotateStationCoordinates();
        CalcStationSpacing();
        ChooseLookUpStations(s_.stationFileCount);
        StationMeshToGrid(0);
    }

    // Regression 1 starts missing: methods 10 and 11 fit it before every step.
    const double missing = -s_.stationNodata - 1;
    // Index 0 is filled too, though the ranges run from 1 to 3. With nodata 9999 each entry
    // becomes -10000, and a missing a[1] makes RegressionAtPoint return no result until a
    // regression has been supplied.
    for (int i = 0; i < 4; ++i)
        regression_.a[i] = regression_.b[i] = missing;
    regression_.lower = regression_.upper = missing;
    regression_.trendIntercept = regression_.trendX = regression_.trendY = missing;
    // Opened after the reset above, so that nothing the file may supply is overwritten by the
    // missing value.
    if (s_.method == 2 || s_.method == 3)
        OpenRegressionFile();
}

// Process 0 holds the whole grid for method 9, which reads finished grids; in the other cases the
// grid covers the rows of the domain. The chosen bounds are kept in members because registration
// and the later release need exactly the same ones.
void meteointerpol::RegisterResultGrid()
{
    resultFirstRow_ = domain_.firstRow;
    resultLastRow_ = domain_.lastRow;
    if (s_.method == 9 && processNumber_ == 0)
    {
        resultFirstRow_ = 1;
        resultLastRow_ = domain_.nrows;
    }
    resultGrid_ = matrix(resultFirstRow_, resultLastRow_, domain_.ncols, domain_.nrows);
    // Filled before it is registered, so a module that finds the grid through the pool before the
    // first step reads nodata and not uninitialised memory.
    ForEachRow(resultFirstRow_, resultLastRow_,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       resultGrid_[r][c] = domain_.nodata;
               });
    RegisterGrid(resultPoolIndex_, s_.resultGridName, resultGrid_, nullptr, 0, name_,
                 s_.resultWriteCode, resultFirstRow_, resultLastRow_);
    // Set after RegisterGrid has returned: if that call throws, ReleaseOwned frees the matrix but
    // leaves the pool entry alone.
    resultRegistered_ = true;
}

// Takes a pool position of its own and loads the grid for the month in which the run starts. A
// position at or beyond kFullPosition means that the pool is full.
void meteointerpol::ReadScenarioGrid()
{
    // The next free entry of the pool (the result grid has taken its own before).
    scenarioPoolIndex_ = pool_->FirstFreeEntry();
    if (scenarioPoolIndex_ >= GridPool::kFullPosition)
        Fail(log_, errc::NoFreeGrid,
             "no free grid in memory for the scenario grid of " + name_ + " (max. " +
                 std::to_string(GridPool::kFullPosition) + ")");
    scenarioMonth_ = static_cast<int>(start_.month);
    // The month is used directly as index into the list of grid files, so a start date without a
    // real month must stop here, before the access below.
    if (scenarioMonth_ < 1 || scenarioMonth_ > 12)
        Fail(log_, errc::ControlFileEntry,
             "no scenario grid for the month " + std::to_string(scenarioMonth_) + " of " + name_);
    const std::string& file = s_.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth_)];
    // Holes are filled from their neighbours; one too big to fill ends the run (code 25). The
    // read scatters the grid to the owners of the cells: it needs the partition's grids.
    BindPartitionGrids();
    ReadGrid(file, scenarioGrid_, GridReadOptions{.fillCode = 1, .strict = true});
    RegisterGrid(scenarioPoolIndex_, file, scenarioGrid_, nullptr, 0, "scenariogrid_" + name_, 0,
                 domain_.firstRow, domain_.lastRow);
}

// The banner of the input names the method, its files and settings: methods 1 to 5 interpolate
// the stations' values at the cells, 6 to 12 combine gradients and residuals, read grids or
// regress on elevation.
void meteointerpol::FormatBanner()
{
    // CheckMethod has already run, so a method outside the supported range does not get here;
    // either function would return an empty text for a method that is not its own.
    banner_ = s_.method <= 5 ? StationMethodBanner() : CombinedMethodBanner();
}

// Names and settings that the banners share.
struct meteointerpol::BannerParts
{
    // These are copies, so the text pointers that the banner functions take from them stay valid
    // as long as the BannerParts object lives.
    std::string f1, f2, zoneFile;
    int a1, a2;
    // This pointer and the next are borrowed from name_ and controlFileName_ of the input. They
    // must not outlive it or be kept across a change of those strings.
    const char* n;
    const char* cf;
};

// Position 1 of the pool is the zone grid. Its file name may be null, which gives an empty text in
// the banner instead of a dereferenced null pointer.
meteointerpol::BannerParts meteointerpol::BannerNames() const
{
    const GridPoolEntry& zones = (*pool_)[1];
    return BannerParts{s_.stationFileNames[0],
                       s_.stationFileNames[1],
                       zones.fileName ? *zones.fileName : std::string(),
                       s_.additionalColumns[0],
                       s_.additionalColumns[1],
                       name_.c_str(),
                       controlFileName_.c_str()};
}

std::string meteointerpol::StationMethodBanner() const
{
    const BannerParts b = BannerNames();
    const char* n = b.n;
    const char* cf = b.cf;
    const char* zf = b.zoneFile.c_str();
    const std::string& f1 = b.f1;
    const int a1 = b.a1;
    const double distance = SearchRadius();
    std::string text;
    switch (s_.method)
    {
    case 1:
        text = FormatText("%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  "
                          "maxentf = %8.0f, control file %s, additional columns: %d",
                          n, f1.c_str(), zf, s_.idwWeight, distance, cf, a1);
        break;
    case 2:
        // Built in pieces because the number of regression files varies; their names are stored
        // from index 1. Each name brings its own comma, so two files r1 and r2 give "r1, r2, zones
        // from ..." without special treatment of the last one.
        text = FormatText("%s interpolated with regression from ", n);
        for (int r = 1; r <= s_.regressionFileCount; ++r)
            text += FormatText(" %s,", s_.regressionFileNames[static_cast<std::size_t>(r)].c_str());
        text += FormatText(" zones from %s, control file: %s", zf, cf);
        break;
    case 3:
        text = FormatText("%s interpolated with idw+regression from %s, zones from %s,weighting = "
                          "%4.1f, fraction distance: = %4.1f max distance = %8.0f, control file "
                          "%s, additional columns: %d",
                          n, f1.c_str(), zf, s_.idwWeight, s_.idwFraction, distance, cf, a1);
        break;
    case 4:
        text = FormatText("%s interpolated with Thiessen from %s, zones from %s, control file %s, "
                          "additional columns: %d",
                          n, f1.c_str(), zf, cf, a1);
        break;
    case 5:
        text = FormatText("%s interpolated with bilinear interpolation from %s, zones from %s, "
                          "control file %s, additional columns: %d",
                          n, f1.c_str(), zf, cf, a1);
        break;
    default:
        break;
    }
    return text;
}

// Methods 6 and 8 name two station files with their additional columns: the first holds the
// gradients, the second the residuals. The remaining methods name the first file only.
std::string meteointerpol::CombinedMethodBanner() const
{
    const BannerParts b = BannerNames();
    const char* n = b.n;
    const char* cf = b.cf;
    const char* zf = b.zoneFile.c_str();
    const std::string& f1 = b.f1;
    const std::string& f2 = b.f2;
    const int a1 = b.a1;
    const int a2 = b.a2;
    std::string text;
    switch (s_.method)
    {
    case 6:
        text = FormatText("%s interpolated with bilinear interpolation of gradients (%s, add. "
                          "col.: %d) and residuals (%s, add. col.: %d), linearly combined, zones "
                          "from %s, control file %s",
                          n, f1.c_str(), a1, f2.c_str(), a2, zf, cf);
        break;
    case 7:
        text = FormatText("%s interpolated with bicubic spline interpolation (%s, add. col.: %d), "
                          "zones from %s, control file %s",
                          n, f1.c_str(), a1, zf, cf);
        break;
    case 8:
        text = FormatText("%s interpolated with bicubic spline interpolation of gradients (%s, "
                          "add. col.: %d) and residuals (%s, add. col.: %d), linearly combined, "
                          "zones from %s, control file %s",
                          n, f1.c_str(), a1, f2.c_str(), a2, zf, cf);
        break;
    case 9:
        text = FormatText("%s read in from grids containing already interpolated data (%s, add. "
                          "col.: %d) zones from %s, control file %s",
                          n, f1.c_str(), a1, zf, cf);
        break;
    case 10:
        text = FormatText("%s interpolated with elevation dependent regression for values taken "
                          "from %s, control file %s",
                          n, f1.c_str(), cf);
        break;
    case 11:
        text = FormatText("%s interpolated with elevation dependent regression + idw, all values "
                          "taken from %s, control file %s",
                          n, f1.c_str(), cf);
        break;
    case 12:
        text = FormatText("%s interpolated with Thiessen plus elevation lapserate, all values "
                          "taken from %s, control file %s",
                          n, f1.c_str(), cf);
        break;
    default:
        break;
    }
    return text;
}

// Comes after FormatBanner, since the header contains the banner, and after the zone data and
// RelCellArea have been found, since they are handed to the statistics object. That object takes
// the log by reference, so a run without a log has to fail before it is created.
void meteointerpol::CreateStatistics()
{
    if (!log_)
        Fail(log_, errc::StatisticFileOpen, "the statistics of " + name_ + " need a log");
    std::uint32_t status = 0;
    const bool minuteColumn = stations_[0].HasMinuteColumn();
    statistic_ = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, zoneRecords_, zoneCount_,
        s_.statisticCode, 3, s_.statisticFileName, outputDirectory_, outputList_[0],
        outputList_.data(), minuteColumn);
    // Thrown as an int on purpose: the constructor's int handler then passes the code on, whereas
    // an unsigned value would end in the general handler and turn into ConstructionFailed.
    if (status != 0)
        throw static_cast<int>(status);
    // Without a shared registry the input uses one of its own. The pointer then refers to a member
    // of this same object, so copying or moving the object would leave it pointing at the old one.
    if (!registry_)
    {
        ownRegistry_ = CreateStatisticRegistry();
        registry_ = &ownRegistry_;
    }
    statistic_->WriteHeader(banner_, "", *registry_, kStatisticRegistryCapacity);
}

void meteointerpol::SetValueWarning(int on)
{
    valueWarning_ = on;
}

void meteointerpol::SetTimeStepHours(double hours)
{
    min_to_int_end_hours_ = hours;
}

void meteointerpol::GetCurrentDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                   std::int64_t& month, std::int64_t& year)
{
    minute = current_.minute;
    hour = current_.hour;
    day = current_.day;
    month = current_.month;
    year = current_.year;
}

// Shifts the time to the end of the interval and writes a line when that falls on a multiple of
// the report interval, counted in hours. With an interval of 6 and a shift of 1 hour, 05:00 gives
// 300 + 60 = 360 minutes, divisible by 360, and is written; 06:00 gives 420 and is not.
void meteointerpol::WriteProgressLine(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year)
{
    // Inside a parallel region several threads could write to the log at once, so nothing is
    // written there. An interval of 0 or less switches the lines off, and it also must not reach
    // the modulo below.
    if (!log_ || omp_in_parallel() || reportInterval_ <= 0)
        return;
    const std::int64_t r = reportInterval_;
    const std::int64_t shifted =
        60 * hour + static_cast<std::int64_t>(minute + 60.0 * min_to_int_end_hours_);
    // An interval of 1 reports at each call, hour 0 included. With longer intervals hour 0 is left
    // out even when the shifted time would match.
    if (!(r == 1 || (shifted % (60 * r) == 0 && hour != 0)))
        return;
    std::ostringstream line;
    const bool withMinute = timeStepMinutesModel_ >= 1 && timeStepMinutesModel_ <= 59;
    line << std::setw(20) << name_ << " "
         << calendar::DottedHourText({minute, hour, day, month, year}, withMinute) << " ";
    if (s_.scenarioUse == 1)
        line << "using scenarios!";
    *log_ << line.str() << kEndEntry;
}

int meteointerpol::IsAtEnd()
{
    return atEnd_ ? 1 : 0;
}

// Makes the record read last the end of the input. SetEndTime takes the year first, the reverse of
// the order in GetCurrentDate.
void meteointerpol::SetEndToCurrentRecord()
{
    SetEndTime(current_.year, current_.month, current_.day, current_.hour, current_.minute);
}

// The statistics object is gone after ReleaseOwned; a flush after that does nothing.
void meteointerpol::FlushOutput()
{
    if (statistic_)
        statistic_->FlushLines();
}

void meteointerpol::WriteStepOutput()
{
    OutputGrid(resultPoolIndex_, true, false);
}

// Handles the companions of several inputs in a single pass over the rows, then writes the inputs
// one after another. The pass spans the lowest to the highest row of the inputs taken: with
// domains 1 to 50 and 40 to 90 it runs from 1 to 90, row 45 serves both and row 60 the second
// only.
void meteointerpol::WriteStepOutputs(const std::vector<meteointerpol*>& inputs)
{
    std::vector<meteointerpol*> taken;
    int first = 0, last = -1;
    for (meteointerpol* in : inputs)
        if (in->TakeCompanionsInRows(in->resultPoolIndex_, in->domain_.firstRow,
                                     in->domain_.lastRow))
        {
            taken.push_back(in);
            // The first input taken replaces the initial 0; a plain minimum would keep 0 and start
            // the pass before the first row. For last the initial -1 is harmless, as the maximum
            // replaces it.
            first =
                taken.size() == 1 ? in->domain_.firstRow : std::min(first, in->domain_.firstRow);
            last = std::max(last, in->domain_.lastRow);
        }
    if (!taken.empty())
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (const meteointerpol* in : taken)
                           if (r >= in->domain_.firstRow && r <= in->domain_.lastRow)
                               in->CompanionsRow(in->resultPoolIndex_, r);
                   });
    // Runs over the full list, including inputs that were not taken for the shared pass, and
    // starts after that pass has finished.
    for (meteointerpol* in : inputs)
        in->WriteStepOutput();
}

// The flag makes a second call return at once, so the totals are not reported twice. The
// destructor calls ReleaseOwned but not this method, so the closing report and the finishing of
// the statistics depend on this call.
void meteointerpol::DeleteModule()
{
    if (released_)
        return;
    released_ = true;
    ReportLimitTotals();
    if (log_)
        *log_ << "DEBUG: deleting interpolator for " << name_ << kEndEntry;
    if (s_.scenarioUse == 1)
        s_.scenarioTable.clear();
    // Must come before ReleaseOwned, which destroys the statistics object.
    if (statistic_)
        statistic_->Finish();
    ReleaseOwned();
    for (StationTable& table : stations_)
        table.Clear();
    banner_.clear();
    banner_.shrink_to_fit();
    // The base class comes last, after the grids and tables of this class have been given back.
    modelobject::DeleteModule();
}
