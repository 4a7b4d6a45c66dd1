// Switched-off sub-models answer their link getters with null, and the driver's release order.

#include "app/dataassim.h"
#include "app/modapuzr.h"
#include "app/specialout.h"
#include "config/defltuzr.h"
#include "core/errors.h"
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
#include "tests/soil/frame/soil_fixture.h"
#include "tests/support/control_file.h"
#include "tests/support/submodel_fixture.h"

#include <csignal>
#include <functional>
#include <memory>

// Switched off, the link getters answer null and the setters are ignored.
TEST(SubmodelStubs, OffAnswersNull)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    // Each section has only its switch, "0", and one more line: a switched-off model must be built
    // without the rest of its section.
    const std::string file = ControlFileBuilder()
                                 .Section("[snow_model]")
                                 .Line("0")
                                 .Line("60")
                                 .Section("[unsatzon_model]")
                                 .Line("0")
                                 .Line("60")
                                 .Section("[routing_model]")
                                 .Line("0")
                                 .Line("60")
                                 .WriteTo(dir.File("c.txt"));
    // Starts at -1 so that the 0 checked below can only have been written by the constructor.
    int error = -1;
    schneemodellklasse snow(error, &log.Log(), domain.Settings("snow_model", file));
    EXPECT_EQ(error, 0);
    int soilError = -1;
    unsatzonmodellklasse soil(soilError, &log.Log(), domain.Settings("unsatzon_model", file),
                              nullptr, nullptr, 1);
    EXPECT_EQ(soilError, 0);
    int routingStatus = 0;
    abflussmodellklasse routing(routingStatus, &log.Log(), domain.Settings("routing_model", file),
                                ModelDate{}, 0, nullptr, 0);
    EXPECT_EQ(snow.GetMethod(), 0);
    // A switched-off model has no arrays to hand out, so code that links to it through these
    // getters must expect null.
    EXPECT_EQ(snow.GetSolidSnowStorage(), nullptr);
    EXPECT_EQ(soil.GetQg(), nullptr);
    EXPECT_EQ(soil.GetRiverExchangeRecords(), nullptr);
    EXPECT_EQ(soil.GetStorageFileName(), nullptr);
    EXPECT_EQ(routing.GetMaxIrrigation(), nullptr);
    EXPECT_EQ(routing.GetRoutingTargets(), nullptr);
    std::vector<SP_class*> reservoirs;
    // This method fills a list of the caller, so being switched off shows as nothing added and not
    // as a null pointer.
    routing.CollectReservoirs(reservoirs);
    EXPECT_TRUE(reservoirs.empty());
}

// A control file with every sub-model's section, each switched off.
static std::string AllSwitchedOff(const TempDir& dir)
{
    // The section precipitation_correction has a longer layout and is written on its own; the
    // others need two lines each. The file is named c.txt in every case, so a second call for the
    // same folder writes over the first.
    ControlFileBuilder b;
    b.Section("[precipitation_correction]")
        .Line("0")
        .Line("0.5")
        .Line("1")
        .Line("0")
        .Line("1")
        .Line("0");
    for (const char* s :
         {"RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
          "interception_model", "SiltingUpModel", "unsatzon_model", "SurfaceRoutingModel",
          "irrigation", "groundwater_flow", "routing_model", "special_output", "data_assimilation"})
        b.Section(std::string("[") + s + "]").Line("0").Line("1440");
    return b.WriteTo(dir.File("c.txt"));
}

// Tests reach the application's objects through this friend.
struct ModellApplicationTestAccess
{
    // Stands in for the time loop, which these tests do not run; "finish" takes this date as the
    // new end.
    static void SetDate(ModellApplication& app, const ModelDate& d) { app.date_ = d; }
    static void Act(ModellApplication& app) { app.ActOnControlState(true); }
    // The snow model stands for all sub-models here. It must exist, so Populate has to run first.
    static const ModelDate& EndOf(ModellApplication& app) { return app.snow_->EndDate(); }
    // The sub-models that report a floating-point error, and one that does not.
    static std::vector<teilmodellklasse*> Reporting(ModellApplication& app)
    {
        // These are eight of the fourteen sub-models that Populate creates. The application keeps
        // ownership, and the pointers are null before Populate, which the callers do not test for.
        return {app.radiation_.get(),    app.evapo_.get(),  app.snow_.get(),
                app.interception_.get(), app.soil_.get(),   app.irrigation_.get(),
                app.groundwater_.get(),  app.routing_.get()};
    }
    static teilmodellklasse* SiltingUp(ModellApplication& app) { return app.siltingUp_.get(); }
    static void EndStepReport(ModellApplication& app) { app.EndFloatingPointErrorReport(); }

    // Replaces the soil model by one switched on from file and sets the output directory.
    static void SwitchSoilOn(ModellApplication& app, DiagnosticsLog* log, SoilDomain& domain,
                             const std::string& file, const std::string& outputDirectory)
    {
        int error = 0;
        // The switched-on model takes its settings from the soil domain, not from the domain that
        // the other sub-models use.
        SubmodelSettings s = domain.Settings(file, outputDirectory);
        // The assignment destroys the switched-off soil model, so this must come after Populate;
        // in the other order Populate would replace the model switched on here.
        app.soil_ = std::make_unique<unsatzonmodellklasse>(error, log, s, nullptr, nullptr, 1);
        EXPECT_EQ(error, 0);
        app.soil_->SetFinalOutput(1);
        // Populate leaves these settings alone, and only the output directory is filled in. File
        // names are appended to it as it stands, so it must end with a slash: "out/" gives
        // "out/state_0".
        app.settings_ = std::make_unique<ConfigurationSettings>();
        app.settings_->outputDirectory = outputDirectory;
    }
    // The state writers, then the list of what the state holds and the record.
    static bool ReleaseStateWriters(ModellApplication& app)
    {
        // The writers run first and their result is handed to FinishStateFile, which completes the
        // file. False means that the state was written, true that it is lost.
        return app.FinishStateFile(app.ReleaseStateWriters());
    }
    // Populate does not set this mark, so a test that wants ClearMemory to write the state must
    // call this first.
    static void CompleteInit(ModellApplication& app) { app.initComplete_ = true; }

    // Every sub-model of a run, created switched off from one control file.
    static void Populate(ModellApplication& app, DiagnosticsLog* log, SubmodelDomain& domain,
                         const std::string& file)
    {
        // The sub-models receive the log as a plain pointer, so it must outlive them. The tests
        // declare it before the application, which is therefore destroyed first.
        app.superposition_ = std::make_unique<RegionalSuperposition>(
            log, domain.Settings("RegionalSuperposition", file));
        int status = 0;
        // The list holds one null interpolator; the switched-off correction must be built without
        // using it.
        app.precicorr_ = std::make_unique<precicorrclass>(
            status, log, domain.Settings("precipitation_correction", file),
            std::vector<meteointerpol*>(1, nullptr));
        app.radiation_ =
            std::make_unique<expokorrklasse>(log, domain.Settings("radiation_correction", file));
        app.evapo_ = std::make_unique<verdunstungsmodellklasse>(
            log, domain.Settings("evapotranspiration", file));
        // The status values of the constructors stay local and are not checked: a test that
        // depends on one must look at it itself.
        int error = 0;
        app.snow_ =
            std::make_unique<schneemodellklasse>(error, log, domain.Settings("snow_model", file));
        app.interception_ = std::make_unique<interzeptionsmodellklasse>(
            log, domain.Settings("interception_model", file));
        app.siltingUp_ =
            std::make_unique<siltingupclass>(log, domain.Settings("SiltingUpModel", file));
        int soilError = 0;
        app.soil_ = std::make_unique<unsatzonmodellklasse>(
            soilError, log, domain.Settings("unsatzon_model", file), nullptr, nullptr, 1);
        int surfaceRoutingStatus = 0;
        app.surfaceRouting_ = std::make_unique<surfaceroutingclass>(
            surfaceRoutingStatus, log, domain.Settings("SurfaceRoutingModel", file), 1);
        app.irrigation_ =
            std::make_unique<irrigationclass>(log, domain.Settings("irrigation", file), nullptr);
        int groundwaterStatus = 0;
        app.groundwater_ = std::make_unique<gwflowclass>(
            groundwaterStatus, log, domain.Settings("groundwater_flow", file), nullptr, 1);
        int routingStatus = 0;
        app.routing_ = std::make_unique<abflussmodellklasse>(
            routingStatus, log, domain.Settings("routing_model", file), ModelDate{}, 0, nullptr, 0);
        app.specialOutput_ =
            std::make_unique<SpecialOutputClass>(log, domain.Settings("special_output", file), 1);
        app.assimilation_ = std::make_unique<data_assimilation>(
            log, domain.Settings("data_assimilation", file), ModelDate{}, nullptr, nullptr, 1);
    }
};

// The release order: the channel routing first (it creates the state file), then the soil model,
// silting-up, surface routing and the rest; a run whose set-up did not complete flushes nothing.
TEST(ClearMemory, ReleaseOrder)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = AllSwitchedOff(dir);
    ModellApplication app;
    app.SetLog(&log.Log());
    ModellApplicationTestAccess::Populate(app, &log.Log(), domain, file);
    // The console already holds the messages from building the sub-models, so the comparison
    // starts at this position.
    const std::size_t start = log.Console().size();
    app.ClearMemory();
    std::string expected = "reached end of simulation sucessfully\n";
    // This is the order of release and not that of creation: Populate builds routing_model as the
    // twelfth sub-model, yet it goes first.
    for (const char* s :
         {"routing_model", "unsatzon_model", "SiltingUpModel", "SurfaceRoutingModel",
          "interception_model", "irrigation", "snow_model", "evapotranspiration",
          "radiation_correction", "RegionalSuperposition", "precipitation_correction",
          "groundwater_flow", "special_output", "data_assimilation"})
        expected += std::string("deleting module ") + s + "\n";
    expected += "o.k.\n\ndeleting modules...\n";
    // The whole remaining text is compared, so an extra message, a missing one or a changed order
    // fails the test.
    EXPECT_EQ(log.Console().substr(start), expected);
}

// The state file at model end: the soil model (channel routing off) creates its process's file in
// the output directory; a file that cannot be written loses the state and keeps the earlier
// file; a run whose set-up did not complete writes none.
TEST(ClearMemory, StateFileOfTheSoilModel)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    SoilDomain soilDomain(log.Log());
    SoilSection section;
    const std::string soilFile = dir.File("soil.txt");
    // The switched-on soil model reads a file of its own, so the file with the switched-off
    // sections can be shared by all four blocks below.
    WriteFile(soilFile, section.Text());
    const std::string others = AllSwitchedOff(dir);
    const std::string state = dir.File("state_0");
    // The first line is the same section header that a new state begins with; the second line is
    // what tells the earlier file from a new one.
    const std::string earlier = "[unsatzon_model_v2]\nof an earlier run\n";
    {
        SCOPED_TRACE("the soil model creates the file");
        WriteFile(state, earlier);
        ModellApplication app;
        app.SetLog(&log.Log());
        ModellApplicationTestAccess::Populate(app, &log.Log(), domain, others);
        ModellApplicationTestAccess::SwitchSoilOn(app, &log.Log(), soilDomain, soilFile,
                                                  dir.Path() + "/");
        // The state writers are called directly, past the check in ClearMemory, so the set-up need
        // not be marked complete. The comparison below also shows that the earlier text was
        // replaced and that nothing was appended to it.
        EXPECT_FALSE(ModellApplicationTestAccess::ReleaseStateWriters(app));
        // The section, the list of what the state holds and the record of the run (one
        // process, no step taken).
        EXPECT_EQ(ReadFile(state),
                  "[unsatzon_model_v2]\n[state_list]\n1 (sections of this file)\n"
                  "unsatzon_model_v2\n0 (grids and stacks of the state: bytes, checksum, "
                  "identifier, file beside this one)\n[state_file]\n1 (processes of the run "
                  "that wrote the "
                  "state, one file each)\n0 (process that wrote this file)\n0 0 0 0 0 (year "
                  "month day hour minute of the last step)\n");
    }
    {
        SCOPED_TRACE("an output directory that does not exist");
        ModellApplication app;
        app.SetLog(&log.Log());
        ModellApplicationTestAccess::Populate(app, &log.Log(), domain, others);
        ModellApplicationTestAccess::SwitchSoilOn(app, &log.Log(), soilDomain, soilFile,
                                                  dir.Path() + "/missing/");
        // At this level the lost state is only returned as true; ClearMemory turns it into an
        // error code, as the next block checks.
        EXPECT_TRUE(ModellApplicationTestAccess::ReleaseStateWriters(app));
        EXPECT_NE(log.Console().find("storage content file " + dir.Path() + "/missing/state_0"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a lost state ends the run with its code after the release");
        WriteFile(state, earlier);
        ModellApplication app;
        app.SetLog(&log.Log());
        ModellApplicationTestAccess::Populate(app, &log.Log(), domain, others);
        ModellApplicationTestAccess::SwitchSoilOn(app, &log.Log(), soilDomain, soilFile,
                                                  dir.Path() + "/missing/");
        // Without this mark ClearMemory would leave the state out, and the missing directory would
        // go unnoticed.
        ModellApplicationTestAccess::CompleteInit(app);
        const std::size_t start = log.Console().size();
        EXPECT_CODE(errc::StateFileLost, app.ClearMemory());
        const std::string released = log.Console().substr(start);
        // data_assimilation is the last sub-model to be released, so its message shows that the
        // release ran to its end before the code was raised. A lost state must not leave other
        // sub-models unreleased.
        EXPECT_NE(released.find("deleting module data_assimilation\no.k.\n\ndeleting modules..."),
                  std::string::npos)
            << released;
    }
    {
        SCOPED_TRACE("an aborted start");
        WriteFile(state, earlier);
        ModellApplication app;
        app.SetLog(&log.Log());
        ModellApplicationTestAccess::Populate(app, &log.Log(), domain, others);
        ModellApplicationTestAccess::SwitchSoilOn(app, &log.Log(), soilDomain, soilFile,
                                                  dir.Path() + "/");
        // The directory exists and the soil model is switched on, so the set-up not being marked
        // complete is the only thing that keeps the earlier file from being replaced.
        app.ClearMemory();
        EXPECT_EQ(ReadFile(state), earlier);
    }
}

// Ctrl-C "finish" without a meteorological input: every object ends at the date of the step in
// progress and the state becomes 99; "stop now" ends the process with 98 and writes nothing.
TEST(ControlState, FinishAndStopNow)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = AllSwitchedOff(dir);
    ModellApplication app;
    app.SetLog(&log.Log());
    ModellApplicationTestAccess::Populate(app, &log.Log(), domain, file);
    // Hour 24 of 3 January must arrive in the end date as it is, not turned into hour 0 of 4
    // January.
    const ModelDate now{0, 24, 3, 1, 2001};
    ModellApplicationTestAccess::SetDate(app, now);
    // 1 asks for "finish" and 2, further down, for "stop now". The request is carried out when Act
    // is called.
    app.SetControlState(1);
    ModellApplicationTestAccess::Act(app);
    EXPECT_EQ(app.ControlState(), 99);
    const ModelDate& end = ModellApplicationTestAccess::EndOf(app);
    EXPECT_EQ(end.year, 2001);
    EXPECT_EQ(end.month, 1);
    EXPECT_EQ(end.day, 3);
    EXPECT_EQ(end.hour, 24);

    // In this style the child process starts the test program again and repeats this test up to
    // the EXPECT_EXIT, so the lines above run a second time there. The flag must be set before
    // that statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process alone. Its exit with 98 does not end the test program,
    // and the application in this process does not see the control state 2.
    EXPECT_EXIT(
        {
            app.SetControlState(2);
            ModellApplicationTestAccess::Act(app);
        },
        ::testing::ExitedWithCode(98), "");
    // Signal handling belongs to the whole process, so the default is put back and later tests do
    // not inherit a handler for Ctrl-C.
    std::signal(SIGINT, SIG_DFL);
}

// SIGFPE marks the current run's sub-models once per step.
TEST(Signals, FloatingPointErrorMarksTheSubmodels)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = AllSwitchedOff(dir);
    ModellApplication app;
    ModellApplicationTestAccess::Populate(app, &log.Log(), domain, file);
    // The flag is shared by the whole process, and while it is up a further error marks nothing.
    // If an earlier test had left it up, the first check below would fail.
    ResetFloatingPointErrorFlag();
    // The handler is called as a plain function, so no real floating-point error has to occur. It
    // gets only the signal number and must find the sub-models of the current run by itself.
    OnFloatingPointError(SIGFPE);
    for (teilmodellklasse* m : ModellApplicationTestAccess::Reporting(app))
        EXPECT_EQ(m->FloatingPointErrorState(), 1) << m->Name();
    // The silting-up model exists as well but does not report such errors, which shows that the
    // handler marks chosen sub-models and not all of them.
    EXPECT_EQ(ModellApplicationTestAccess::SiltingUp(app)->FloatingPointErrorState(), 0);
    // The sub-models report the error; at the end of the step the process-wide flag goes down,
    // so that an error of a later step marks them again.
    for (teilmodellklasse* m : ModellApplicationTestAccess::Reporting(app))
        m->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0);
    // Lowers the flag that the first call of the handler raised; with the flag still up, the
    // second call below would count as the same step.
    ModellApplicationTestAccess::EndStepReport(app);
    EXPECT_EQ(FloatingPointErrorFlag(), 0);
    OnFloatingPointError(SIGFPE);
    for (teilmodellklasse* m : ModellApplicationTestAccess::Reporting(app))
        EXPECT_EQ(m->FloatingPointErrorState(), 1) << m->Name();
    // Both the flag and the signal's handler would otherwise carry over into the tests that run
    // after this one.
    ResetFloatingPointErrorFlag();
    std::signal(SIGFPE, SIG_DFL);
}
