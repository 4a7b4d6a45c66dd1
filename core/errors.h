#pragma once
// Error codes of the model and the one door through which failures leave: one "FATAL: " entry
// in the diagnostics log, then the plain integer code is thrown. main() catches it, logs it and
// aborts every process with it.

#include <string>

class DiagnosticsLog;

namespace errc
{
inline constexpr int Memory = 1;
inline constexpr int Usage = 2;
inline constexpr int ControlFileClose = 11;
inline constexpr int NoFreeGrid = 12;
inline constexpr int StatisticFileOpen = 15;
inline constexpr int StatisticFileWrite = 16;
inline constexpr int ControlFileEntry = 17;
inline constexpr int WriteFailed = 18;
inline constexpr int ReadFailed = 19;
inline constexpr int ControlFileOpen = 28;
inline constexpr int RequiredGridMissing = 33;
inline constexpr int NamedObjectMemory = 81;
inline constexpr int ConsoleCancel = 98;
inline constexpr int DiagnosticsFileOpen = 320;

// netCDF grid input and output.
// A netCDF file cannot be read or written (library failure, variable missing, name too long).
inline constexpr int NetcdfAccess = 26;
// One object would hold more netCDF files open than the reader cache allows.
inline constexpr int NetcdfTooManyFiles = 1100;

// Model object base, grid pool, time-series tables.
// The first record of a time-series table cannot be read.
inline constexpr int TimeSeriesFirstRecord = 201;
// The position of the first record of a time-series table cannot be taken.
inline constexpr int TimeSeriesPosition = 202;
// A name, identifier or path longer than its limit (never truncated).
inline constexpr int NameTooLong = 1402;

// Grid and stack files.
// A grid or stack file cannot be created or opened for writing.
inline constexpr int GridFileCreate = 26;
// A grid or stack file cannot be closed (its last bytes may be lost).
inline constexpr int GridFileClose = 27;

// Process exchange of grids, stacks and masked cells.
// A run list of "MPIHelper" that does not fit its row.
inline constexpr int StripListOverflow = 120;
// MPIScatterStack without an entry and without a level count.
inline constexpr int StackScatterNoLevels = 1010;
// Row or process numbers, used as message tags, beyond the message-passing library's tag limit.
inline constexpr int MessageTagLimit = 121;
// A process finds another number of masked cells than the caller's counts give.
inline constexpr int MaskedCellCount = 122;

// Grid and stack reading.
// The notes file "modell_0.log" cannot be opened for the nodata report of a read grid.
inline constexpr int NotesFileOpen = 5;
// A grid or stack file cannot be opened.
inline constexpr int GridFileOpen = 21;
// A grid or stack file in no known form, or damaged (a header or cell that cannot be read, a
// file shorter than its header says, a GIF image that cannot be decoded).
inline constexpr int GridFileFormat = 22;
// A grid or stack file cannot be closed after reading.
inline constexpr int GridReadClose = 23;
// A stack file whose geometry differs from the model domain.
inline constexpr int StackGeometry = 24;
// A nodata hole of a read grid too big to fill from its neighbours.
inline constexpr int NodataHoleTooBig = 25;

// Configuration: control file, output control, model time, tracer table.
// A "[substance_transport]" tracer line that cannot be read.
inline constexpr int TracerLine = 56;
// More than 9 tracers (or a negative count).
inline constexpr int TooManyTracers = 58;
// Two tracers with the same short name, or a "max_conc =" without its number.
inline constexpr int TracerValue = 59;
// Output-list codes not strictly ascending.
inline constexpr int OutputListOrder = 97;
// A code of "[output_list]" that is no zone code of the zone grid.
inline constexpr int OutputListZone = 97;
// A section header that the control file holds twice (the second would be ignored).
inline constexpr int SectionTwice = 1403;
// A constructor of the configuration or of the tracer table failed with no error code.
inline constexpr int ConstructionFailed = 103;
// The key form of "[model_time]" misses one of its ten keys.
inline constexpr int ModelTimeKeys = 1301;
// A "[model_time]" value that is no part of a date (month 13, 29 February 2001, hour 25), or an
// end before the start.
inline constexpr int ModelTimeInvalid = 1521;
// A time step of 0 minutes or less (a sub-model's "time interval for", "timestep =").
inline constexpr int TimeStepInvalid = 1522;
// A sub-model's time step that differs from the model's, or the model's from the record
// interval of an input (station file, grid list).
inline constexpr int TimeStepMismatch = 1523;
// A parameter of a table or section outside its range (checked once at set-up).
inline constexpr int ParameterRange = 1524;
// Soil and irrigation tables.
// A soil block that cannot be read (method unknown, a mandatory key missing, a bad value).
inline constexpr int SoilBlockUnreadable = 29;
// An irrigation type that cannot be read, or irrigation rules that are wrong.
inline constexpr int IrrigationEntryUnreadable = 29;
// A one-line soil row that cannot be read, or soil types with different layer counts.
inline constexpr int SoilRowUnreadable = 30;
// A code of the grid "irrigation_codes" that is not in the irrigation table.
inline constexpr int IrrigationCodeMissing = 31;
// A code of the grid "soil_types" that is not in the soil table.
inline constexpr int SoilCodeMissing = 32;

// Sub-model base class and zone ranking of the soil model.
// A zone code of "zonegrid_soilmodel" outside 0..32767.
inline constexpr int ZoneCodeRange = 3;
// More than 16000 zone codes, or more than 10000 zones.
inline constexpr int TooManyZones = 4;
// "zonegrid_soilmodel" without a valid cell.
inline constexpr int NoValidZoneCell = 7;
// A sub-model's time step shorter than min_to_int_end.
inline constexpr int TimeStepBelowShift = 63;
// SIGFPE from an integer division by zero or overflow (the run cannot go on).
inline constexpr int IntegerDivisionSignal = 1421;
// Land-use tables.
// A land-use table row or block that cannot be read.
inline constexpr int LanduseTableRead = 29;
// A code of the land-use grid that is missing from the land-use table (or is no whole number).
inline constexpr int LanduseCodeMissing = 31;
// A multi-layer land-use entry whose values cannot be read.
inline constexpr int MultilayerRead = 110;
// Multi-layer land-use entries with different layer counts.
inline constexpr int MultilayerLayerCount = 111;
// A multi-layer land-use entry without "Landuse_Layers".
inline constexpr int MultilayerNoLayers = 112;
// A day of the year outside 0..366 in a land-use query by date.
inline constexpr int LanduseDate = 150;
// An altitude-shifted fix-point day outside -1..366.
inline constexpr int LanduseFixPointDay = 152;
// A day of the year that is no day of a month (monthly resistances).
inline constexpr int LanduseDayOfMonth = 153;
// A month outside 1..12 (monthly resistances).
inline constexpr int LanduseMonth = 154;
// A code of the land-use grid that is missing from the multi-layer land-use table.
inline constexpr int MultilayerCodeMissing = 311;
// A layer code of the multi-layer table missing from the land-use table, or an empty first layer.
inline constexpr int MultilayerLayerCode = 312;
// Meteorological inputs.
// A scenario row of a meteorological input's section that cannot be read.
inline constexpr int MeteoScenarioRow = 48;
// A station, regression or list file that cannot be opened or read, or a line of the input's
// section that names no file or lacks the parameters of its method.
inline constexpr int MeteoFileOpen = 49;
// A station, regression or list file that cannot be closed.
inline constexpr int MeteoFileClose = 50;
// The model's start date is not in a station, regression or list file.
inline constexpr int MeteoStartDateMissing = 51;
// An input's date differs from the model date in a step, or a record of a station file is not
// the one of its model step (a gap, a repeated or a shifted time; checked at set-up).
inline constexpr int MeteoDateMismatch = 52;
// An interpolation method outside 1..12.
inline constexpr int MeteoMethodRange = 53;
// The two station files of one input differ in stations or in dates.
inline constexpr int MeteoStationFilesDiffer = 73;
// "RelCellArea" is not in the grid pool.
inline constexpr int RelCellAreaMissing = 74;
// Regression files with a model time step below one hour.
inline constexpr int RegressionStepTooShort = 1302;
// An input whose method needs a reader this build does not have yet.
inline constexpr int MeteoMethodNotBuilt = 1411;
// Cell-size grids that disagree with each other or hold a size of 0 at a valid cell.
inline constexpr int CellSize = 66;
// Run driver.
// The temperature pre-spin-up without "temperature" as the first meteorological input.
inline constexpr int PreSpinUpTemperature = 1035;
// A "-dumpmode:" argument whose maximum number of dump files is no number.
inline constexpr int DumpCount = 1061;
// A coupling semaphore file that cannot be created, written or renamed onto its target.
inline constexpr int SemaphoreWrite = 1450;
// A sub-model switched on that this build does not have (one code per sub-model).
inline constexpr int RadiationCorrectionNotBuilt = 1431;
inline constexpr int EvapotranspirationNotBuilt = 1432;
inline constexpr int SnowModelNotBuilt = 1433;
inline constexpr int InterceptionNotBuilt = 1434;
inline constexpr int SiltingUpNotBuilt = 1435;
inline constexpr int SurfaceRoutingNotBuilt = 1437;
inline constexpr int GroundwaterFlowNotBuilt = 1439;
inline constexpr int IrrigationNotBuilt = 1438;
inline constexpr int ChannelRoutingNotBuilt = 1440;

// Cell partition among processes.
// A process that would get no valid cell (more processes than the cells allow).
inline constexpr int ProcessWithoutCells = 123;

// External coupling and hydrologic response units.
inline constexpr int CouplingControlFile = 14; // the control file cannot be opened for the section
inline constexpr int ExternalStatisticFile = 14; // a statistics file for the external model
inline constexpr int CouplingEntry = 10;        // an "[ExternalCoupling]" entry incomplete or wrong
inline constexpr int ExternalGridRead = 1001;   // an external grid unreadable, semaphore kept
inline constexpr int ExternalGridRename = 1002; // an external grid not renamed or deleted
inline constexpr int ExternalReadGridMissing = 1003;  // no internal grid for an external grid
inline constexpr int ExternalWriteGridMissing = 1004; // no internal grid to write
inline constexpr int ExternalStatisticMissing = 1005; // no statistic for an entity
inline constexpr int HruGridMissing = 1030;           // "HydrologicResponseUnits" not in the pool
inline constexpr int HruClassTooLarge = 1031; // a class above 9999 (or a width of 0 or below)
// Meteorological interpolation.
// An anisotropy slope outside -90..90 degrees or a ratio outside (0, 1].
inline constexpr int MeteoAnisotropy = 54;
// Method 9 without any grid name to read (the list starts with "-9999").
inline constexpr int MeteoGridListEmpty = 1050;
// A cell whose hydrologic-response-unit value indexes no unit record.
inline constexpr int MeteoHruRecord = 1413;
// A mesh method (bilinear 5 and 6, splines 7 and 8) with fewer than two stations: no station
// has a neighbour.
inline constexpr int MeteoMeshStations = 1414;
// Special output and data assimilation.
// "[special_output]" not in its grammar: an item, a group or the end of a file block missing.
inline constexpr int SpecialOutputSection = 104;
// An entity whose x and y coordinate counts differ.
inline constexpr int SpecialOutputCoordinates = 1006;
// An entity whose level count differs from its point count.
inline constexpr int SpecialOutputLevels = 1007;
// A special-output file that process 0 cannot create.
inline constexpr int SpecialOutputFileCreate = 1007;
// A special-output point outside the grid.
inline constexpr int SpecialOutputOutside = 1008;
// A special-output file that cannot be opened or written at a flush.
inline constexpr int SpecialOutputFileOpen = 65;
// "[data_assimilation]" not in its grammar (the control file ending inside a rule, say).
inline constexpr int AssimilationSection = 103;
// The list file of an assimilation rule cannot be opened.
inline constexpr int AssimilationListOpen = 1200;
// The target grid of a grid rule is not in the pool (or holds only a stack).
inline constexpr int AssimilationTargetMissing = 1210;
// "snowstorage_liquid" / "snowstorage_solid" missing for the liquid/solid split.
inline constexpr int AssimilationLiquidMissing = 1211;
inline constexpr int AssimilationSolidMissing = 1212;
// The glacier grids missing for the weighting by glacierized fraction ("GlacierizedCells" too).
inline constexpr int AssimilationGlacierTotalMissing = 1214;
inline constexpr int AssimilationGlacierSolidMissing = 1215;
inline constexpr int AssimilationGlacierLiquidMissing = 1216;
// Any other failure while an assimilation rule is built (an item missing, an unreadable list head).
inline constexpr int AssimilationEntity = 1299;
// Channel routing.
// The routing descriptions end with the control file, or cannot be found a second time.
inline constexpr int RoutingDescriptionEnd = 38;
// A routing description line or a joined description too long.
inline constexpr int RoutingDescriptionLength = 40;
// A routing description names a sub-basin that does not exist or breaks the network order.
inline constexpr int RoutingNetwork = 41;
// An inflow number or mode that does not exist.
inline constexpr int RoutingInflow = 42;
// The channel routing switched on without a runoff array to route.
inline constexpr int RoutingWithoutRunoff = 43;
// A zone of the zone grid whose runoff no routing description takes in.
inline constexpr int RoutingZoneUnrouted = 1441;
// The observed-discharge file cannot be read (format error).
inline constexpr int ObservedDischargeFormat = 203;
// Channel routing time step: inflow files and the pairing of internal inflows and abstractions.
// An inflow file cannot be opened.
inline constexpr int InflowFileOpen = 37;
// An inflow file ends before its start row, lacks the start date or has too few columns.
inline constexpr int InflowFileSearch = 38;
// An inflow file has no record left for the step.
inline constexpr int InflowFileEnd = 39;
// An inflow record's date differs from the step's.
inline constexpr int InflowFileDate = 36;
// An internal inflow joined to a second internal abstraction; both in one sub-basin; an internal
// inflow without abstraction; an internal abstraction without inflow.
inline constexpr int InternalInflowTwice = 300;
inline constexpr int InternalInflowSameBasin = 301;
inline constexpr int InternalInflowUnpaired = 302;
inline constexpr int InternalAbstractionUnpaired = 303;
// Silting-up of tilled soils.
// Glacier grids in the pool: the silting-up model cannot run with the glacier model.
inline constexpr int SiltingUpGlacier = 2;
// A sub-basin code or a minimum rain pause of the silting-up section that cannot be read, or a
// code that is no zone code.
inline constexpr int SubbasinList = 10;
// A silting-up method other than 1, 2 and 3.
inline constexpr int SiltingUpMethod = 10;
// The expression block of silting-up method 3: no "{", no "}", no block with a ";".
inline constexpr int SiltingUpOpeningBracket = 400;
inline constexpr int SiltingUpClosingBracket = 401;
inline constexpr int SiltingUpNoExpressions = 402;
// A crust expression of method 3 whose evaluation reports an error.
inline constexpr int SiltingUpExpression = 403;
// A cell whose hydrologic-response-unit value indexes no unit record (silting-up).
inline constexpr int SiltingUpHruRecord = 1461;
// Soil model: control sections and state file.
// A control row outside 0..nrows for the soil model's control point.
inline constexpr int SoilControlRow = 8;
// A control column outside 0..ncols for the soil model's control point.
inline constexpr int SoilControlColumn = 9;
// A sub-basin code or parameter of "[unsatzon_model]" that cannot be read or names no sub-basin.
inline constexpr int SoilSubBasinParameter = 10;
// A soil model method other than 2 and 3.
inline constexpr int SoilMethod = 91;
// The state file cannot be opened for reading, or cannot be written at model end (state lost).
inline constexpr int StateFileOpen = 64;
inline constexpr int StateFileLost = 64;
// A folder the run's end state is staged in is held by another run that is still running (its
// lock "end_state.lock" there): two runs' end states in one folder would mix.
inline constexpr int StateFolderInUse = 67;
// The state file holds neither "[unsatzon_model_v2]" nor "[unsatzon_model]".
inline constexpr int StateSectionMissing = 71;
// The state files of a restart do not form the state of one run: a file of the recorded process
// count missing, or files whose "[state_file]" records disagree or cannot be read.
inline constexpr int StateFileSet = 1531;
// A part of a state written by one process count that a run of another count cannot take.
inline constexpr int StateProcessCount = 1532;
// A number of a state file that is not finite (nan, inf).
inline constexpr int StateValueNotFinite = 1533;
// A state grid or stack whose bytes are not those the state's list gives (a file copied from
// another run, or changed), or a grid the list names that is missing.
inline constexpr int StateGridChanged = 1534;
// An output of the run that would be written over a file the run reads as input (a grid, a
// station file, the control file, a table).
inline constexpr int OutputOverInput = 1540;
// Two outputs of the run (grids, statistics, special output, reservoir and abstraction files,
// state files, logs) that would be written into one file.
inline constexpr int OutputSameFile = 1561;
// A file to be read that is a directory, no regular file, or cannot be read.
inline constexpr int NotAFile = 1562;
// A line of a keyed section that holds none of its keys, or a switch with a value other than
// its documented ones.
inline constexpr int UnknownKey = 1563;
// A "$set" line that gives a symbol a value a second time.
inline constexpr int SymbolSetTwice = 1564;
// A command-line argument that begins with "-" and is no option of the program.
inline constexpr int UnknownOption = 1565;
// A state value outside its physical range (a negative volume or storage, a water content
// outside the soil's residual and saturated contents, a lake volume beyond its level-volume
// table): the same code, with its own message.
inline constexpr int StateValueOutOfRange = 1533;
// A state stack file of the soil model whose level count differs from the soil layers.
inline constexpr int SoilStackLevels = 13;
// Radiation correction and evapotranspiration.
// A parameter of "[evapotranspiration]" out of its range (day share of the temperature amplitude,
// a0, the sum a0..a3, the sunshine coefficients CS0..CS3 without a threshold in 0..1).
inline constexpr int EvapotranspirationParameter = 10;
// Hamon, Wendling or Haude with more than one vegetation layer.
inline constexpr int EvapotranspirationLayers = 44;
// Fewer than twelve monthly PEC or fh values.
inline constexpr int EvapotranspirationMonthValues = 45;
// A method outside 1..4, or inputs the method needs (radiation or sunshine, vapour pressure or
// humidity; both radiation and sunshine for a step above a day).
inline constexpr int EvapotranspirationInput = 46;
// "lake_codes" without a ponding-storage grid.
inline constexpr int LakePondMissing = 28;
// A lake initialisation method other than 1 or 2.
inline constexpr int LakeInitialisationMethod = 211;
// A cell whose hydrologic-response-unit value indexes no unit record.
inline constexpr int EvapotranspirationHruRecord = 1413;
// Snow model.
// The energy-balance and slide block of "[snow_model]" (methods above 4) missing.
inline constexpr int SnowAdditionalParameters = 404;
inline constexpr int SnowMaxDepositionSlope = 405;  // outside [0, 90] degrees
inline constexpr int SnowMaxDepositionFactor = 406; // 0 or less
inline constexpr int SnowMinSlideSlope = 407;       // outside (0, 90] degrees
// The slide mass fraction outside (0, 1], or a long-wave correction factor outside (0, 3].
inline constexpr int SnowParameterBounds = 408;
// "[permafrost]" with a method other than 1.
inline constexpr int SnowPermafrostMethod = 80;
// A cell whose hydrologic-response-unit value indexes no unit of the configuration's list.
inline constexpr int SnowHruRecord = 1451;
// Interception.
// A method other than 1, 2, 11, 12, 21, 22, 31, 32, or a canopy method with a step above a day.
inline constexpr int InterceptionMethod = 1161;
// The canopy energy balance without the snow model's albedo, total storage or surface temperature.
inline constexpr int InterceptionSnowGrids = 1160;
// Input grids of the model set-up.
// A basin cell (zone grid) whose elevation is nodata after the elevation model is read.
inline constexpr int ElevationNodata = 1480;
// A basin cell whose land-use or soil-type code is nodata after the grid is read.
inline constexpr int RequiredGridNodata = 1481;
// A basin cell of a code grid (zones, land use, soil types, glacier, lake, region codes) whose
// value is not a whole number.
inline constexpr int CodeGridNotWhole = 1482;
// An input whose file ends before the model's end date (station files at set-up, the grid list
// of method 9 and regression files when they run out).
inline constexpr int MeteoInputEnded = 1415;
// A record of a station file in the model's time in which every station of the input is missing.
inline constexpr int MeteoAllStationsMissing = 1416;
// An input interpolated by inverse distances within a search radius (method 1) whose stations
// leave basin cells out of reach.
inline constexpr int MeteoStationsOutOfReach = 1417;
// Station mesh and splines, regional superposition (meteo/).
// A station mesh whose columns differ in length, or of one row or one column (methods 7, 8).
inline constexpr int MeteoStationMesh = 70;
// Two nodes of a one-dimensional spline at the same coordinate.
inline constexpr int SplineEqualNodes = 82;
// The regional superposition's section: no "NumberOfEntities" line, an incomplete block or item.
inline constexpr int SuperpositionSection = 133;
// An entity's region list: wrong count, or a code not at its ascending position.
inline constexpr int SuperpositionRegions = 134;
// An entity's weight list: not one weight per region.
inline constexpr int SuperpositionWeights = 135;
// Soil model: statistics, point files and runoff arrays.
// A single-point file of the soil model's control cell cannot be created.
inline constexpr int SoilPointFileOpen = 62;
// A runoff array (Qg, QD, QI, QBb) asked for before the soil model's second set-up step.
inline constexpr int SoilRunoffArrayMissing = 57;
// The concentration point file of a tracer at the control cell cannot be created.
inline constexpr int SoilTracerPointFileOpen = 65;
// Soil model: sub-basin runoff, state section, end of run and lakes.
// A sub-basin without any cell weight in "flow_times".
inline constexpr int FlowTimesNodata = 6;
// The first flow-travel-time zone of a sub-basin without cells.
inline constexpr int FlowTimesFirstZoneEmpty = 61;
// The soil model's state section disagrees with the run (or ends early).
inline constexpr int StateContentMismatch = 71;
// A single-point file of the control cell cannot be opened for its rows.
inline constexpr int SoilPointFileWrite = 65;
// "[lake_model]" for the soil model without " pond parameter of ", or a method other than 1, 2.
inline constexpr int SoilLakeSetUp = 215;

// Soil model: time step (column step, river booking, hydrologic response units).
// A work array of the column step that cannot be allocated.
inline constexpr int SoilWorkArray = 1;
// The notes file "modell_<n>.log" cannot be opened for the line of a slow iteration.
inline constexpr int SoilNotesFile = 5;
// A river-link code of a cell without a river record (no sub-basin of that code).
inline constexpr int SoilRiverLinkInvalid = 199;
// A cell whose hydrologic-response-unit class indexes no master cell.
inline constexpr int SoilHruRecord = 1413;

// Glacier model of the snow model.
// "[ice_firn]": a glacier method other than 1, 2, 11, 12, 13, or a glacier grid without glaciers.
inline constexpr int GlacierSetUp = 80;
// A "qglac" statistics name without "." (the snow-on-ice name is built from it).
inline constexpr int GlacierStatisticName = 103;

// Irrigation.
// A routing array irrigation needs is missing (no routing runs), or the run has more than one
// process (the routing's arrays of available water live on the first process).
inline constexpr int IrrigationNeedsRouting = 60;
// Surface routing.
// Glacier grids in the pool: the surface routing cannot run with the glacier model.
inline constexpr int SurfaceRoutingGlacier = 2;
// A flow-path method outside 1..6.
inline constexpr int SurfaceRoutingMethod = 10;
// A sub-basin whose longest travel time is below 1 or whose travel-time zones hold no cells.
inline constexpr int TravelTimeZonesEmpty = 6;
// The first travel-time zone of a sub-basin holds no cells.
inline constexpr int TravelTimeFirstZoneEmpty = 61;
// The soil model's runoff arrays count other sub-basins than the surface routing routes.
inline constexpr int SurfaceRoutingZoneMismatch = 1491;
// Tracers with the implicit flow-path method 6, which moves the water but no tracer.
inline constexpr int SurfaceRoutingTracerMethod = 1492;
// Surface routing step: Qg asked for before its arrays exist (57); the state section differs
// from the run (71); a non-finite level in dump mode with -closeAfterDump (199).
inline constexpr int SurfaceRoutingQgMissing = 57;
inline constexpr int SurfaceRoutingStateMismatch = 71;
inline constexpr int SurfaceRoutingDumpAbort = 199;
// Soil heat transfer, layered snow in the soil and the temperature pre-spin-up.
// The temperature pre-spin-up without heat transfer or without the "temperature" grid.
inline constexpr int PreSpinUpWithoutHeat = 1040;
// "[LayeredSnowModel]" switched on without "[heat_transfer]".
inline constexpr int LayeredSnowWithoutHeat = 1041;
// Groundwater flow model.
// A control row outside 0..nrows, a control column outside 0..ncols.
inline constexpr int GroundwaterControlRow = 8;
inline constexpr int GroundwaterControlColumn = 9;
// The control-point flux file cannot be created (62) or opened for appending (65).
inline constexpr int GroundwaterPointFileCreate = 62;
inline constexpr int GroundwaterPointFileAppend = 65;
// "[lake_model]" on without Use-Pond-Flag 1, or a lake initialisation method other than 1 or 2.
inline constexpr int GroundwaterLakeSetUp = 214;
// A glacier of "GlacierCodes" whose cells lie in more than one sub-basin.
inline constexpr int GlacierSubbasins = 84;
// A glacier share above 0 on a lake cell of the lake model (nothing in the lake's books reads
// glacier shares).
inline constexpr int GlacierOnLake = 1550;
// Snow model: dump files.
// "-closeAfterDump": the run ends at the first dump event.
inline constexpr int CloseAfterDump = 199;

// Routing-only mode (the channel routing on an earlier run's total-runoff statistic).
// The input statistic cannot be opened or has a format error.
inline constexpr int RoutingModeInput = 1400;
// The input's value columns are not one per sub-basin and the total.
inline constexpr int RoutingModeColumns = 1410;
// The input holds no record at the model's start date.
inline constexpr int RoutingModeStartDate = 1420;
// Channel routing: reservoirs and abstractions.
// A reservoir or abstraction rule section (or its hydraulic connection) malformed.
inline constexpr int ReservoirRuleSection = 29;
// A reservoir or abstraction rule section missing in the control file.
inline constexpr int RuleSectionMissing = 34;
// A reservoir entry of a description without "file", "V0" or "C0", too few C0 values, dTmin <= 0.
inline constexpr int ReservoirDescription = 35;
// A reservoir or abstraction file that cannot be created (or an abstraction's input file opened).
inline constexpr int ReservoirFileCreate = 37;
inline constexpr int AbstractionFileOpen = 37;
// A reservoir or abstraction file that cannot be opened for appending at a flush.
inline constexpr int ReservoirFileAppend = 65;
inline constexpr int AbstractionFileAppend = 65;
// An abstraction's input file without its start date, or a column outside the file.
inline constexpr int AbstractionStartDate = 38;
// An abstraction mode word that is not one of the six.
inline constexpr int AbstractionMode = 44;
// A reservoir assimilation rule naming no reservoir of the routing, or an unknown list format.
inline constexpr int AssimilationReservoirMissing = 1220;
// A reservoir assimilation list whose first date is no time.
inline constexpr int AssimilationDateFormat = 1205;
// Channel routing: state section.
// A block of "[routing_model_v2]" or "[routing_model]" that does not belong to the routing (sub-basin
// code, tracer, flow index, layout numbers, reservoir count) or cannot be read.
inline constexpr int RoutingStateContent = 71;
// A value of the state file that differs from the control file.
inline constexpr int StorageValueMismatch = 72;

// Soil model: re-infiltration partner cells across processes.
// Tracers together with river-link cells computed in link order.
inline constexpr int ReinfiltrationWithTracers = 1150;
// Channel routing: lakes on the grid.
// A lake's cells whose elevation plus maximum ponding differ by more than 0.01 m.
inline constexpr int LakeLevelMismatch = 213;
// A lake cell outside the sub-basin of its reservoir's routing element.
inline constexpr int LakeOutsideSubBasin = 224;
// A basin cell of lake_codes whose code no reservoir of the routing descriptions has.
inline constexpr int LakeCodeWithoutReservoir = 224;
// A lake's level-volume table file that cannot be written.
inline constexpr int LakeTableFile = 225;
} // namespace errc

// Logs "FATAL: " + message as one entry and throws code.
[[noreturn]] void Fail(DiagnosticsLog& log, int code, const std::string& message);
// The same for an optional log: the entry only when log is not null, the code in any case.
[[noreturn]] void Fail(DiagnosticsLog* log, int code, const std::string& message);
