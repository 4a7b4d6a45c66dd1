/*
 * Checks how a control file becomes settings. Stage 0 resolves the symbols into a copy with the
 * suffix ".intern" and reads the output sections from it; the later readers take the model time,
 * the radiation correction and the sub-steps from the same copy, so stage 0 has to run first.
 * HandOutSettings then passes the result to a ConfigurationSettings. The tests write a control
 * text on process 0, build the configuration, run these steps and compare the settings, or the
 * thrown code and the log entry. Codes are compared on every process, log text on process 0 alone.
 */
#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/support/test_support.h"

#include <functional>
#include <memory>

namespace
{
// The configuration with its control-file operations in reach of the tests, counting the calls
// of the copy writer.
class TestConfig : public defaultini
{
  public:
    using defaultini::CloseControlFile;
    using defaultini::defaultini;
    using defaultini::OpenControlFile;
    // Relies on the base class calling this virtually from within InitStep, so the count covers
    // calls that the tests do not make themselves.
    void CompileSymbols(const std::string& source, std::string& name) override
    {
        // Counted before the base class runs, so a call that ends in a throw is counted too.
        ++compileCalls;
        defaultini::CompileSymbols(source, name);
    }
    // After stage 0 this is expected to be 1 on process 0 and 0 on the others, which shows who
    // wrote the copy.
    int compileCalls = 0;
};

// Takes the log by address, so the caller's CapturedLog has to outlive the returned object; the
// tests ensure this by declaring it first. The last argument, where BasinFixture passes its grid
// pool, is null here, so only steps that work without a pool can be run.
std::unique_ptr<TestConfig> MakeConfig(CapturedLog& c, const std::string& controlFile)
{
    // Starts at a value other than 0, so the check below passes only if the constructor itself
    // reports success.
    int error = -1;
    auto config =
        std::make_unique<TestConfig>(error, &c.Log(), controlFile, nullptr, 200, 2, nullptr);
    EXPECT_EQ(error, 0);
    return config;
}

// Runs stage 0 on every process: the first writes the copy, all read the output sections.
void RunStage0(TestConfig& config)
{
    // Starts as true so that the check for false proves InitStep has set it; stage 0 is not the
    // last stage.
    bool done = true;
    EXPECT_EQ(config.InitStep(done), 1);
    EXPECT_FALSE(done);
}

// Reads the sections of the later stages from the copy, as the stages and the driver do.
void ReadLaterSections(TestConfig& config)
{
    // The two readers below work on the file opened here, so they stand between opening and
    // closing. ReadSubsteps runs after the close and so cannot depend on this open file. A reader
    // that throws ends the sequence, and the sections after it are not read.
    config.OpenControlFile();
    config.ReadModelTime();
    EXPECT_EQ(config.ReadRadiationCorrection(), 1);
    config.CloseControlFile();
    config.ReadSubsteps();
}

// A small valid control file; each part can be replaced to break it.
struct ControlText
{
    std::string symbols;
    std::string outputInterval = "[output_interval]\n24\n0\n0\n60\n\n";
    // The first number is the count of codes that follow: 2, then the codes 1 and 2.
    std::string outputList = "[output_list]\n2\n1\n2\n";
    // Nine lines in two groups: the coordinates with their time shift, then the count of
    // meteorological names and the one name it announces. Tests append further lines or sections
    // at the end.
    std::string rest = "[coordinates]\n47\n11\n15\n1\n[meteo_data_count]\n1\n"
                       "[meteo_names]\ntemperature\n";
    // The legacy form: hour, day, month and year of the start, then the same four of the end, one
    // value to a line and without minutes.
    std::string modelTime = "[model_time]\n0\n1\n1\n2000\n23\n31\n12\n2000\n";
    std::string radiation = "[radiation_correction]\n1\n";
    std::string Text() const
    {
        return symbols + outputInterval + outputList + rest + modelTime + radiation;
    }
};
} // namespace

// Follows one complete, valid control file through the copy, the log, the settings and the first
// failing stage. The expected values belong to the data file control.txt and its golden copy, so
// these have to be changed together.
TEST(Configuration, ControlFileBecomesItsInternCopyAndSettings)
{
    CapturedLog c;
    TempDir dir(true);
    // Locals are destroyed in reverse order: the configuration goes first, then meet, then the
    // folder, and the log last. Keep this order of declarations in each test.
    MeetAtEnd meet;
    const std::string source = dir.File("control.txt");
    // No barrier is needed after this write: the process that writes the source is also the one
    // that compiles it, as the count of compileCalls below confirms.
    if (transport::Rank() == 0)
        WriteFile(source, ReadFile(std::string(TALVO_TEST_DATA) + "/config/data/control.txt"));

    auto config = MakeConfig(c, source);
    // No stage has run yet, so this entry comes from the constructor.
    ExpectLogged(c, "file defltuzr, compiled at ");
    RunStage0(*config);
    ReadLaterSections(*config);

    // Only the first process writes the copy; every process reads it after the barrier.
    EXPECT_EQ(config->compileCalls, transport::Rank() == 0 ? 1 : 0);
    // Has to be checked before HandOutSettings, which empties the name.
    EXPECT_EQ(config->InternName(), source + ".intern");
    EXPECT_EQ(ReadFile(source + ".intern"),
              ReadFile(std::string(TALVO_TEST_DATA) + "/config/data/control.txt.intern.golden"));
    // Two symbols with the same text are reported once; equal numbers are not.
    ExpectLogged(c, "compiling symbols in control file " + source);
    // The block is matched as one string, so its wording, line breaks and closing rule of 59
    // dashes are all part of the expectation.
    ExpectLogged(c, "\n------------------------ WARNING --------------------------\npossible error "
                    "in control file!\ncontent of symbol $dir is the same as symbol $out, \n "
                    "(which is: /data/).\nthis may lead to collusions!\n" +
                        std::string(59, '-') + "\n");
    EXPECT_EQ(PlainConsole(c).find("symbol $step"), std::string::npos);

    ConfigurationSettings s;
    // Hands the name of the copy over instead of duplicating it: afterwards the configuration's
    // own name is empty and the settings hold it. Anything that needs InternName has to run before
    // this call.
    config->HandOutSettings(s);
    EXPECT_EQ(config->InternName(), "");
    EXPECT_EQ(s.controlFileName, source + ".intern");
    EXPECT_EQ(s.reportInterval, 24);
    EXPECT_EQ(s.valueWarning, 1);
    EXPECT_EQ(s.thirdValue, 0);
    EXPECT_EQ(s.min_to_int_end, 0);
    EXPECT_EQ(s.timestep, 60);
    EXPECT_TRUE(s.writeAsciiGrids);
    EXPECT_FALSE(s.writeDoubleGrids);
    EXPECT_FALSE(s.writeNetcdfGrids);
    EXPECT_EQ(s.inputDirectory, "/data/state/");
    EXPECT_EQ(s.outputDirectory, "/data/results/");
    // The codes are stored from index 1 to outputListCount, so the last valid index is 3 and not
    // 2. The two checks are ASSERTs because the lines below read through the pointer.
    ASSERT_EQ(s.outputListCount, 3);
    ASSERT_NE(s.outputList, nullptr);
    EXPECT_EQ(s.outputList[1], 101);
    EXPECT_EQ(s.outputList[2], 205);
    EXPECT_EQ(s.outputList[3], 307);
    EXPECT_EQ(s.latitude, 47.5);
    EXPECT_EQ(s.longitude, 11.25);
    EXPECT_EQ(s.referenceMeridian, 15);
    EXPECT_EQ(s.timeShift, 1);
    ASSERT_EQ(s.meteoCount, 2);
    ASSERT_NE(s.meteoNames, nullptr);
    // Names are counted from 1 like the output codes; index 0 holds no name of the file.
    EXPECT_EQ((*s.meteoNames)[1], "temperature");
    EXPECT_EQ((*s.meteoNames)[2], "precipitation");
    // Key form of the model time: year 95 is 1995; 29 February of the end year 2004 is a date,
    // and the end year gives February 29 days.
    EXPECT_EQ(s.start.minute, 0);
    EXPECT_EQ(s.start.hour, 1);
    EXPECT_EQ(s.start.day, 30);
    EXPECT_EQ(s.start.month, 4);
    EXPECT_EQ(s.start.year, 1995);
    EXPECT_EQ(s.end.minute, 30);
    EXPECT_EQ(s.end.hour, 23);
    EXPECT_EQ(s.end.day, 29);
    EXPECT_EQ(s.end.month, 2);
    EXPECT_EQ(s.end.year, 2004);
    EXPECT_EQ(config->FebruaryDays(), 29);
    EXPECT_EQ(config->SubStepCount(), 4);
    EXPECT_EQ(config->RadiationCorrection(), 1);
    // Neither stage 0 nor the sections read after it fill the irrigation table, so the pointer
    // stays null.
    EXPECT_EQ(s.irrigationTable, nullptr);

    // Every process holds the same settings as the first.
    std::vector<double> mine = {double(s.reportInterval),
                                double(s.valueWarning),
                                double(s.thirdValue),
                                s.min_to_int_end,
                                double(s.timestep),
                                double(s.outputListCount),
                                double(s.outputList[3]),
                                s.latitude,
                                s.timeShift,
                                double(s.meteoNames->at(2).size()),
                                double(s.start.day),
                                double(s.end.year),
                                double(s.inputDirectory.size())};
    // The copy gives the receiving buffer its size. Broadcast then overwrites it with the values
    // of process 0, so the comparison means something on the other processes and holds trivially
    // on process 0. Strings enter only by their length. The numbers pass through no arithmetic, so
    // exact equality is right.
    std::vector<double> first = mine;
    transport::Broadcast(first.data(), first.size() * sizeof(double), 0);
    EXPECT_EQ(mine, first);

    // Stage 1 needs the grid list, which this control file lacks; a failing stage stays next.
    bool done = true;
    // The failure has to reach every process as the same code, and the stage counter stays at 1,
    // so a further InitStep would try the same stage again.
    EXPECT_CODE(errc::ControlFileEntry, config->InitStep(done));
    EXPECT_EQ(config->Stage(), 1);
    ExpectLogged(c, "[zone_grid]");
    // Called after a failed stage, so the clean-up has to cope with a configuration that is only
    // partly set up.
    config->DeleteModule();
}

// The legacy lines give no minutes, so each expected date has minute 0. A two-digit year counts
// from 1900: 95 becomes 1995 and 99 becomes 1999.
TEST(Configuration, LegacyModelTimeIsCompletedAndChecked)
{
    struct Case
    {
        const char* name;
        std::string lines; // start hour, day, month, year, end hour, day, month, year
        ModelDate start;   // minute, hour, day, month, year
        ModelDate end;
        // Follows the end year alone: a run from 29 February 2004 to 1 January 2005 gives 28,
        // although its start year is a leap year.
        int february;
    };
    // The years cover the Gregorian rule: 2000 is divisible by 400 and has a 29 February, 2100 is
    // divisible by 100 but not by 400 and has none. A start equal to the end is accepted; only an
    // end before the start is refused, as the test of bad files shows.
    const Case cases[] = {
        {"two-digit years",
         "6\n1\n1\n95\n0\n31\n12\n99\n",
         {0, 6, 1, 1, 1995},
         {0, 0, 31, 12, 1999},
         28},
        {"leap 2000",
         "0\n1\n1\n2000\n0\n29\n2\n2000\n",
         {0, 0, 1, 1, 2000},
         {0, 0, 29, 2, 2000},
         29},
        {"no leap 2100",
         "0\n1\n1\n2100\n0\n1\n1\n2100\n",
         {0, 0, 1, 1, 2100},
         {0, 0, 1, 1, 2100},
         28},
        {"start on 29 February of a leap year, end year not",
         "0\n29\n2\n2004\n0\n1\n1\n2005\n",
         {0, 0, 29, 2, 2004},
         {0, 0, 1, 1, 2005},
         28},
        {"start and end at the same hour",
         "5\n3\n4\n2001\n5\n3\n4\n2001\n",
         {0, 5, 3, 4, 2001},
         {0, 5, 3, 4, 2001},
         28},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        TempDir dir(true);
        MeetAtEnd meet;
        ControlText t;
        // Only this section differs between the cases; the other parts keep their defaults, which
        // is why the output list below has 2 codes each time.
        t.modelTime = "[model_time]\n" + k.lines;
        const std::string source = dir.File("control.txt");
        if (transport::Rank() == 0)
            WriteFile(source, t.Text());
        auto config = MakeConfig(c, source);
        RunStage0(*config);
        ReadLaterSections(*config);
        ConfigurationSettings s;
        config->HandOutSettings(s);
        // Each date is reduced to one index before comparing, so a mismatch does not show which
        // field differs; the traced case name leads to it.
        EXPECT_EQ(modelobject::DateIndex(s.start), modelobject::DateIndex(k.start));
        EXPECT_EQ(modelobject::DateIndex(s.end), modelobject::DateIndex(k.end));
        EXPECT_EQ(config->FebruaryDays(), k.february);
        EXPECT_EQ(config->SubStepCount(), 1); // no "[soil_surface_groundwater_substeps]"
        EXPECT_EQ(s.outputListCount, 2);
    }
}

// Each case breaks one part of an otherwise valid control text and expects both a code and a log
// entry. An error found while compiling symbols arises on process 0 only, yet the code is expected
// on every process, so the configuration has to pass the failure on to the others.
TEST(Configuration, BadControlFilesFailWithTheirCodeAndEntry)
{
    // Same length as the rules the configuration prints around its messages; another length would
    // break the entries that contain them.
    const std::string dashes(59, '-');
    struct Case
    {
        const char* name;
        std::function<void(ControlText&)> edit;
        int code;
        // Searched for as a substring, so an entry may begin in the middle of a message and leave
        // out what comes before it.
        std::string entry;
        bool laterSections = false; // the failure comes from the sections read after stage 0
    };
    // Several cases sit just past a limit. A line of 2400 characters exceeds 2399 by one. A symbol
    // of "$" and 299 letters has 300 characters, so the dollar sign counts towards the limit of
    // 299. The output list announces 3 codes, 3, 5 and 5, so a repeated code already breaks the
    // ascending order.
    const Case cases[] = {
        {"undefined symbol in a line", [](ControlText& t) { t.rest += "$nothing here\n"; },
         errc::ControlFileEntry,
         "\n" + dashes +
             "\npossible error in control file!\nundefined symbol at line 20:\n "
             "$nothing here\n\n\n" +
             dashes + "\n"},
        {"undefined symbol in a value", [](ControlText& t) { t.symbols = "$set $a = $b/x\n"; },
         errc::ControlFileEntry, "undefined symbol at line 1:\n$b/x"},
        {"symbol using itself", [](ControlText& t) { t.symbols = "$set $a = x/$a\n"; },
         errc::ControlFileEntry, "recursive symbol $a at line 1"},
        {"symbol equal to itself",
         [](ControlText& t) { t.symbols = "$set $b = 1\n$set $a = $a\n"; }, errc::ControlFileEntry,
         "recursive symbol $a at line 2"},
        {"line over 2399 characters",
         [](ControlText& t) { t.rest += std::string(2400, 'x') + "\n"; }, errc::ControlFileEntry,
         "line 20: line longer than 2399 characters"},
        {"symbol name over 299 characters",
         [](ControlText& t) { t.symbols = "$set $" + std::string(299, 'n') + " = 1\n"; },
         errc::ControlFileEntry, "line 1: symbol name longer than 299 characters"},
        {"unordered output list",
         [](ControlText& t) { t.outputList = "[output_list]\n3\n3\n5\n5\n"; },
         errc::OutputListOrder,
         "\nError in control file: order of subbasin codes in output_list!\nif output should be "
         "written for a specified set of subbasins,\n(specified by a statcode of 5 for averaging "
         "in time or 6 for summing in time)\nthan the codes has to be arranged in ascendend "
         "order\n.look in [output_list]\n"},
        {"unreadable second output-interval value",
         [](ControlText& t) { t.outputInterval = "[output_interval]\n24\nyes\n0\n60\n\n"; },
         errc::ControlFileEntry,
         "error in control file, output control (second value); not found!"},
        {"missing output list", [](ControlText& t) { t.outputList = ""; }, errc::ControlFileEntry,
         "error in control file, [output_list]; (EOF)not found!"},
        {"incomplete key-form model time",
         [](ControlText& t)
         {
             t.outputInterval = "[output_interval]\n24\n0\n0\n60\ntimestep = 60\n\n";
             // Every key is given except endyear, the one missing value that causes the failure.
             t.modelTime = "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\n"
                           "startmonth = 1\nstartyear = 2000\nendminute = 0\nendhour = 0\n"
                           "endday = 1\nendmonth = 1\n\n";
         },
         errc::ModelTimeKeys,
         "one or more values of start and end time couldn't be read in section [[model_time]]\n"
         "when using the optional parameter timestep in section [output_interval], the start and "
         "end date/time must be provided in the new format of key = value pairs like this:\n"
         "[model_time]\nstartminute = $startminute\nstarthour = $starthour\nstartday = "
         "$startday\nstartmonth = $startmonth\nstartyear = $startyear\nendminute = "
         "$endminute\nendhour = $endhour\nendday = $endday\nendmonth = $endmonth\nendyear = "
         "$endyear\n\n(or, of course, by using the actual values without using variables)",
         true},
        // Dates that are no dates, and an end before the start, are named with their line
        // instead of being clamped to the nearest date.
        {"no 29 February in 1900",
         [](ControlText& t) { t.modelTime = "[model_time]\n0\n1\n1\n1900\n0\n29\n2\n1900\n"; },
         errc::ModelTimeInvalid, "\"29\": the end day 29 is no day of 2/1900 (1 to 28)", true},
        {"start month 0",
         [](ControlText& t) { t.modelTime = "[model_time]\n0\n1\n0\n2000\n0\n1\n1\n2001\n"; },
         errc::ModelTimeInvalid, "\"0\": start month = 0 is outside its range [1, 12]", true},
        {"end month 13",
         [](ControlText& t) { t.modelTime = "[model_time]\n0\n1\n1\n2000\n0\n1\n13\n2001\n"; },
         errc::ModelTimeInvalid, "\"13\": end month = 13 is outside its range [1, 12]", true},
        {"start hour 25",
         [](ControlText& t) { t.modelTime = "[model_time]\n25\n1\n1\n2000\n0\n1\n1\n2001\n"; },
         errc::ModelTimeInvalid, "\"25\": start hour = 25 is outside its range [0, 24]", true},
        {"end before the start",
         [](ControlText& t) { t.modelTime = "[model_time]\n0\n2\n1\n2001\n23\n1\n1\n2001\n"; },
         errc::ModelTimeInvalid,
         "\"2001\": the end 1.1.2001 23:00 lies before the start 2.1.2001 0:00", true},
        {"key form: minute 60",
         [](ControlText& t)
         {
             t.outputInterval = "[output_interval]\n24\n0\n0\n60\ntimestep = 60\n\n";
             // 60 is the first value past the permitted minutes; the other keys form a valid
             // period, so the minute alone is refused.
             t.modelTime = "[model_time]\nstartminute = 60\nstarthour = 0\nstartday = 1\n"
                           "startmonth = 1\nstartyear = 2000\nendminute = 0\nendhour = 0\n"
                           "endday = 1\nendmonth = 1\nendyear = 2001\n\n";
         },
         errc::ModelTimeInvalid, "\"startminute = 60\": the start minute 60 is no minute (0 to 59)",
         true},
        {"key form: misspelt key",
         [](ControlText& t)
         {
             t.outputInterval = "[output_interval]\n24\n0\n0\n60\ntimestep = 60\n\n";
             // The misspelling also leaves startyear without a value, yet UnknownKey is expected
             // and not ModelTimeKeys: the unknown key has to be reported ahead of the missing one.
             t.modelTime = "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\n"
                           "startmonth = 1\nstartyaer = 2000\nendminute = 0\nendhour = 0\n"
                           "endday = 1\nendmonth = 1\nendyear = 2001\n\n";
         },
         errc::UnknownKey,
         " \"startyaer = 2000\": no key of the section (its keys: startminute, starthour, "
         "startday, startmonth, startyear, endminute, endhour, endday, endmonth, endyear; the key "
         "lines end at the first empty line)",
         true},
        // A key line below the empty line that ends the key lines would be ignored.
        {"key form: a key below the empty line",
         [](ControlText& t)
         {
             t.outputInterval = "[output_interval]\n24\n0\n0\n60\ntimestep = 60\n\n";
             t.modelTime = "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\n"
                           "startmonth = 1\nstartyear = 2000\nendminute = 0\nendhour = 0\n"
                           "endday = 1\nendmonth = 1\n\nnotes\nendyear = 2001\n";
         },
         errc::UnknownKey,
         ", [model_time], line 33 \"endyear = 2001\": a key line after the empty line that ends "
         "the section's key lines, which would be ignored (remove the empty line above it)",
         true},
        {"output key below the empty line",
         [](ControlText& t)
         {
             t.outputInterval =
                 "[output_interval]\n24\n0\n0\n60\nWriteAsciiGrids = 1\n\nWriteDoubleGrids = 1\n";
         },
         errc::UnknownKey,
         ", [output_interval], line 8 \"WriteDoubleGrids = 1\": a key line after the empty line "
         "that ends the section's key lines"},
        {"time step key 0",
         [](ControlText& t)
         { t.outputInterval = "[output_interval]\n24\n0\n0\n60\ntimestep = 0\n\n"; },
         errc::TimeStepInvalid, "\"timestep = 0\": the time step 0 minutes is not above 0"},
        {"unreadable legacy model time",
         [](ControlText& t) { t.modelTime = "[model_time]\n0\n1\nJan\n"; }, errc::ControlFileEntry,
         "error in control file, starting month in [defaults] not found!", true},
        // A number is a whole word: "2O01" is no year (a formatted read took it as 2, 1902).
        {"letter O in the start year",
         [](ControlText& t)
         { t.modelTime = "[model_time]\n0\n1\n1\n2O01 start year\n0\n1\n1\n2002\n"; },
         errc::ControlFileEntry,
         "error in control file, starting year in [defaults] not found! (in [model_time], line ",
         true},
        {"number with a unit attached",
         [](ControlText& t) { t.outputInterval = "[output_interval]\n24h\n0\n0\n60\n\n"; },
         errc::ControlFileEntry,
         "error in control file, output control; not found! (in [output_interval], line 2 "
         "\"24h\": the word \"24h\" is not a whole number)"},
        {"unreadable radiation correction",
         [](ControlText& t) { t.radiation = "[radiation_correction]\non\n"; },
         errc::ControlFileEntry,
         "error in control file, radiation correction switch in [radiation_correction]; not "
         "found!",
         true},
        {"no sub-steps",
         [](ControlText& t) { t.rest += "[soil_surface_groundwater_substeps]\n0\n"; },
         errc::ControlFileEntry,
         "[soil_surface_groundwater_substeps]: sub step counter = 0 is outside its range [1, "
         "inf)",
         true},
        {"negative sub-steps",
         [](ControlText& t) { t.rest += "[soil_surface_groundwater_substeps]\n-2\n"; },
         errc::ControlFileEntry,
         "[soil_surface_groundwater_substeps]: sub step counter = -2 is outside its range", true},
        {"missing radiation correction", [](ControlText& t) { t.radiation = ""; },
         errc::ControlFileEntry, "error in control file, [radiation_correction]; (EOF)not found!",
         true},
        // Key lines: a misspelt key, a switch other than 0 or 1 and a directory that file
        // names cannot be put into end the reading with their line; a comment line does not.
        {"misspelt key",
         [](ControlText& t)
         { t.outputInterval = "[output_interval]\n24\n0\n0\n60\n# c\nDefaultOutputDir = o/\n\n"; },
         errc::UnknownKey,
         ", [output_interval], line 6 \"DefaultOutputDir = o/\": no key of the section (its keys: "
         "WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory, "
         "DefaultOutputDirectory, timestep; the key lines end at the first empty line)"},
        {"switch yes",
         [](ControlText& t)
         { t.outputInterval = "[output_interval]\n24\n0\n0\n60\nWriteDoubleGrids = yes\n\n"; },
         errc::UnknownKey,
         ", [output_interval], line 6 \"WriteDoubleGrids = yes\": the switch WriteDoubleGrids "
         "takes 0 or 1, not \"yes\""},
        {"switch 2",
         [](ControlText& t)
         { t.outputInterval = "[output_interval]\n24\n0\n0\n60\nWriteNetcdfGrids = 2\n\n"; },
         errc::UnknownKey,
         "[output_interval], line 6 \"WriteNetcdfGrids = 2\": WriteNetcdfGrids = 2 is outside "
         "its range [0, 1]"},
        // A switch's number that is no whole word is refused as every number is.
        {"switch with a decimal comma",
         [](ControlText& t)
         { t.outputInterval = "[output_interval]\n24\n0\n0\n60\nWriteAsciiGrids = 1,0\n\n"; },
         errc::ControlFileEntry,
         "[output_interval], line 6 \"WriteAsciiGrids = 1,0\": the value \"1,0\" of "
         "WriteAsciiGrids is not a whole number"},
        // The positional values of [output_interval] outside their ranges end the set-up
        // instead of being set to a default.
        {"per-cell warnings 2",
         [](ControlText& t) { t.outputInterval = "[output_interval]\n24\n2\n0\n60\n\n"; },
         errc::ParameterRange,
         ", line 3, [output_interval]: warnings of the interpolation = 2 is outside its range "
         "[0, 1]"},
        {"measure of routed discharge 5",
         [](ControlText& t) { t.outputInterval = "[output_interval]\n24\n0\n5\n60\n\n"; },
         errc::ParameterRange,
         ", line 4, [output_interval]: measure of routed discharge = 5 is outside its range [0, "
         "1]"},
        {"min_to_int_end -30",
         [](ControlText& t) { t.outputInterval = "[output_interval]\n24\n0\n0\n-30\n\n"; },
         errc::ParameterRange,
         ", line 5, [output_interval]: min_to_int_end = -30 is outside its range [0, 1440] "
         "(minutes)"},
        {"directory with a blank",
         [](ControlText& t) {
             // The first word "in/" ends with its slash as required, so the second word is the
             // only reason for the refusal.
             t.outputInterval =
                 "[output_interval]\n24\n0\n0\n60\nInitialStateDirectory = in/ more\n\n";
         },
         errc::UnknownKey,
         "InitialStateDirectory = in/ is followed by \"more\": a directory name holds no blank"},
        {"state directory without its slash",
         [](ControlText& t) {
             // A single word without a closing slash, which separates this rule from the one about
             // blanks.
             t.outputInterval =
                 "[output_interval]\n24\n0\n0\n60\nInitialStateDirectory = state\n\n";
         },
         errc::UnknownKey,
         "\"InitialStateDirectory = state\": InitialStateDirectory = state: a directory ends "
         "with \"/\" (state/)"},
        {"symbol set twice",
         [](ControlText& t) { t.symbols = "$set $a = 1\n$set $b = 2\n$set $a = 3\n"; },
         errc::SymbolSetTwice,
         ", line 3 \"$set $a = 3\": the symbol $a is set a second time (first in line 1, value "
         "1); a symbol has one value for the whole file: remove one of the lines or give the "
         "symbol another name"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        TempDir dir(true);
        MeetAtEnd meet;
        ControlText t;
        // Applied to a fresh default text, so no case sees the changes of another.
        k.edit(t);
        const std::string source = dir.File("control.txt");
        if (transport::Rank() == 0)
            WriteFile(source, t.Text());
        auto config = MakeConfig(c, source);
        // The two branches pin down where a fault is noticed, and not only that it is noticed.
        if (k.laterSections)
        {
            // Stage 0 has to succeed on the same file first, which shows that the broken section
            // is not looked at before the later readers.
            RunStage0(*config);
            // In the sub-step cases the throw comes from the last call, after the model time and
            // the radiation correction have been read without error.
            EXPECT_CODE(k.code, ReadLaterSections(*config));
        }
        else
        {
            bool done = false;
            EXPECT_CODE(k.code, config->InitStep(done));
            // A failed stage 0 does not advance the counter.
            EXPECT_EQ(config->Stage(), 0);
        }
        ExpectLogged(c, k.entry);
    }
}

// The path lies in an existing folder, but no process writes the file, so opening it is what
// fails.
TEST(Configuration, MissingControlFileFailsWithOpenCode)
{
    CapturedLog c;
    TempDir dir(true);
    MeetAtEnd meet;
    // Construction succeeds although the file is absent; the control file is first needed in stage
    // 0.
    auto config = MakeConfig(c, dir.File("absent.txt"));
    bool done = false;
    EXPECT_CODE(errc::ControlFileOpen, config->InitStep(done));
    ExpectLogged(c, "error opening " + dir.File("absent.txt"));
}

// A count of 0 is a valid list: it gives a null pointer and not an empty array, so users of the
// settings have to look at the count before reading codes. The sections after the list are still
// read.
TEST(Configuration, EmptyOutputListHandsOutNoCodes)
{
    CapturedLog c;
    TempDir dir(true);
    MeetAtEnd meet;
    ControlText t;
    t.outputList = "[output_list]\n0\n";
    const std::string source = dir.File("control.txt");
    if (transport::Rank() == 0)
        WriteFile(source, t.Text());
    auto config = MakeConfig(c, source);
    RunStage0(*config);
    ConfigurationSettings s;
    config->HandOutSettings(s);
    EXPECT_EQ(s.outputListCount, 0);
    EXPECT_EQ(s.outputList, nullptr);
    ASSERT_NE(s.meteoNames, nullptr);
    // One announced name gives a size of 2, because slot 0 exists but holds no name of the file.
    EXPECT_EQ(s.meteoNames->size(), 2u);
    EXPECT_EQ((*s.meteoNames)[1], "temperature");
}

TEST(Configuration, OutputKeysEndAtTheFirstEmptyLine)
{
    CapturedLog c;
    TempDir dir(true);
    MeetAtEnd meet;
    ControlText t;
    // Key lines may be indented with blanks or a tab, and a switch may be followed by further
    // text, unlike a directory. The line of blanks and a tab counts as empty and ends the keys;
    // the text after it is not in key form, so it is skipped and not refused.
    t.outputInterval = "[output_interval]\n24\n0\n0\n60\n  WriteNetcdfGrids = 1   tab-free\n"
                       "\tInitialStateDirectory = in/\n \t \nnotes: no DefaultOutputDirectory\n";
    const std::string source = dir.File("control.txt");
    if (transport::Rank() == 0)
        WriteFile(source, t.Text());
    auto config = MakeConfig(c, source);
    RunStage0(*config);
    ConfigurationSettings s;
    config->HandOutSettings(s);
    EXPECT_TRUE(s.writeNetcdfGrids);
    EXPECT_EQ(s.inputDirectory, "in/");
    EXPECT_EQ(s.outputDirectory, ""); // free text after the line of blanks and tabs
    // The fourth positional value, read independently of the key lines that follow it.
    EXPECT_EQ(s.min_to_int_end, 60);
    // 0 here means that no timestep key was given. Writing "timestep = 0" in the file is refused
    // with TimeStepInvalid, so the two cannot be confused.
    EXPECT_EQ(s.timestep, 0);
}
