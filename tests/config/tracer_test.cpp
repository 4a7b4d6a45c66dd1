/*
 * Checks how tracer_ini_class turns the [substance_transport] section of a control file into a
 * table of tracers. Line builds one tracer row, ReadTable writes it into a scratch control file
 * and constructs the class on it, and the outcome comes back in a Reading. Reading happens
 * entirely in the constructor, which reports through its error, count and table arguments and
 * through the log. The tests compare these with the values of a good table, or with the code and
 * message that belong to one broken row.
 */
#include "config/tracer.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/support/test_support.h"

#include <memory>

namespace
{
// A complete tracer line; parts can be replaced to break it.
std::string Line(const std::string& name, const std::string& radio = "non_radioactive",
                 const std::string& maxConc = "max_conc = 5 mg/l",
                 const std::string& statcode = "statcode = 1001")
{
    // The name goes in unchanged, so a caller can slip more keywords in behind it, as "NO3x
    // half_time = 9 d" does. No line end is added; callers append it.
    return name + "  " + radio + " evaporating min_conc = 0.5 " + maxConc +
           " soilini = 1.5 gwini = 2.5 " + statcode +
           " gridcode = 13 path = out/ statext = txt gridext = asc";
}

// The table pointer is the same one that tracers->Table() returns, so the object is kept here
// together with it.
struct Reading
{
    // Starting at -1 makes an argument the constructor leaves untouched show up, since the tests
    // expect 0, a positive count or an error code.
    int error = -1;
    int count = -1;
    TracerEntry* table = nullptr;
    std::unique_ptr<tracer_ini_class> tracers;
};

// Reads the tracer table from a control file with the given "[substance_transport]" body.
Reading ReadTable(CapturedLog& c, const TempDir& dir, const std::string& body,
                  bool withSection = true)
{
    const std::string path = dir.File("control.intern");
    WriteFile(path, "[output_interval]\n24\n" +
                        (withSection ? "[substance_transport]\n" + body : std::string()) +
                        "[other]\n1\n");
    Reading r;
    r.tracers =
        std::make_unique<tracer_ini_class>(r.error, &c.Log(), path, r.count, r.table, false, false,
                                           false, "", "", nullptr, nullptr, nullptr, 0, nullptr);
    return r;
}

} // namespace

TEST(TracerTable, ReadsKeywordsInAnyOrder)
{
    // Declared before the Reading, the log is destroyed after the tracer object that was given a
    // pointer to it.
    CapturedLog c;
    TempDir dir;
    // After half_time the keywords stand in the reverse of the order used by Line, so a reader
    // that depended on position would fail here.
    const std::string second = "N radioactive half_time = 0 d  gridext = grd statext = sta "
                               "path = /p/ gridcode = 0 statcode = 5 gwini = 7 soilini = 6 "
                               "max_conc = 3 min_conc = -1 non_evaporating\n";
    Reading r = ReadTable(
        c, dir, "0x2  count in hexadecimal\n" + Line("NO3x half_time = 9 d") + "\n" + second);
    // Stops the test before the table is indexed, because a failed read leaves it null.
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.count, 2);
    ASSERT_EQ(r.table, r.tracers->Table());
    // Tracers are numbered from 1; entry 0 exists but keeps an empty name.
    const TracerEntry& a = r.table[1];
    // The short name is the first three characters in lower case, so "NO3x" gives "no3"; a shorter
    // name is filled up with underscores, so "N" gives "n__".
    EXPECT_EQ(a.shortName, "no3");
    EXPECT_EQ(a.radioactive, 0); // "non_radioactive" wins over "half_time"
    // -9999 marks a tracer without a half-life; the 9 in the row must not end up here.
    EXPECT_EQ(a.halfTime, -9999);
    EXPECT_EQ(a.evaporating, 1);
    EXPECT_EQ(a.minConc, 0.5);
    EXPECT_EQ(a.maxConc, 5);
    EXPECT_EQ(a.soilIni, 1.5);
    EXPECT_EQ(a.gwIni, 2.5);
    EXPECT_EQ(a.statCode, 1001);
    EXPECT_EQ(a.gridCode, 13);
    EXPECT_EQ(a.path, "out/");
    EXPECT_EQ(a.statExt, "txt");
    EXPECT_EQ(a.gridExt, "asc");
    const TracerEntry& b = r.table[2];
    EXPECT_EQ(b.shortName, "n__");
    EXPECT_EQ(b.radioactive, 1);
    EXPECT_EQ(b.halfTime, 0); // 0 days is accepted
    EXPECT_EQ(b.evaporating, 0);
    // A negative min_conc is accepted, whereas a negative max_conc is refused with ParameterRange.
    EXPECT_EQ(b.minConc, -1);
    EXPECT_EQ(b.maxConc, 3); // no unit: kg/kg
    EXPECT_EQ(b.soilIni, 6);
    EXPECT_EQ(b.gwIni, 7);
    EXPECT_EQ(b.statCode, 5);
    EXPECT_EQ(b.gridCode, 0);
    EXPECT_EQ(b.path, "/p/");
    EXPECT_EQ(b.statExt, "sta");
    EXPECT_EQ(b.gridExt, "grd");
    EXPECT_EQ(r.table[0].shortName, "");
    ExpectLogged(c, "reading parameters for tracer 2 ...\ndone.\n");

    // This comes last because a and b refer to entries of the table that is given up here.
    r.tracers->DeleteModule();
    EXPECT_EQ(r.tracers->Table(), nullptr);
    EXPECT_EQ(r.tracers->TracerCount(), 0);
}

TEST(TracerTable, NoTracerGivesNoTable)
{
    CapturedLog c;
    TempDir dir;
    // Zero is the lower end of the allowed range [0, 9], so it is no error, but no table is made.
    Reading r = ReadTable(c, dir, "0\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.table, nullptr);
}

TEST(TracerTable, BadTablesFailWithTheirCodeAndEntry)
{
    const std::string q = "\"";
    const std::string longPath(300, 'p');
    auto withPath = [](const std::string& path)
    {
        // "path = out/" is 11 characters long, so exactly the old keyword and value are swapped
        // for the new path.
        std::string l = Line("Cl");
        return l.replace(l.find("path = out/"), 11, "path = " + path);
    };
    struct Case
    {
        const char* name;
        std::string body;
        int code;
        std::string entry;
    };
    // The code depends on the item, not just on the kind of mistake: out of range, the count gives
    // TooManyTracers, half_time gives TracerLine, and max_conc, statcode and gridcode give
    // ParameterRange. In "max_conc without number" the next word is "soilini", which is no number,
    // hence TracerValue; a number with a wrong measure such as ppm gives TracerLine.
    const Case cases[] = {
        {"ten tracers", "10\n", errc::TooManyTracers,
         ", line 4, [substance_transport]: number of tracers = 10 is outside its range [0, 9]"},
        {"negative count", "-1\n", errc::TooManyTracers,
         ", line 4, [substance_transport]: number of tracers = -1 is outside its range [0, 9]"},
        {"unreadable count", "many\n", errc::ControlFileEntry,
         "error in control file,  number of tracers in [tracer_ini] not found!"},
        {"same short name", "2\n" + Line("NO3") + "\n" + Line("no3x") + "\n", errc::TracerValue,
         "substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name "
         "(no3 <-> no3)"},
        {"no radioactivity keyword", "2\n" + Line("Cl", "") + "\n", errc::TracerLine,
         "error reading parameters for tracer 1:\n need a key word " + q + "radioactive" + q +
             " or " + q + "non_radioactive" + q + "\n(may be, the number of tracers (2) is wrong?"},
        {"line missing", "2\n" + Line("Cl") + "\n", errc::TracerLine,
         "error reading parameters for tracer 2:\n need a key word"},
        {"radioactive without half_time", "1\n" + Line("Cs", "radioactive") + "\n",
         errc::TracerLine,
         "error in tracer_info_table tracer 1: need a " + q + "half_time = xxxx d" + q +
             " sequence!"},
        {"half_time in hours", "1\n" + Line("Cs", "radioactive half_time = 3 h") + "\n",
         errc::TracerLine,
         "error reading half_time for tracer 1: no " + q + "d" + q + " for measure found!"},
        {"half_time negative", "1\n" + Line("Cs", "radioactive half_time = -3 d") + "\n",
         errc::TracerLine,
         ", line 5, [substance_transport], tracer 1: half_time = -3 is outside its range [0, "
         "inf) (days)"},
        // The numbers in their ranges of the table of value ranges (code 1524).
        {"max_conc negative", "1\n" + Line("Cl", "non_radioactive", "max_conc = -5 mg/l") + "\n",
         errc::ParameterRange,
         ", line 5, [substance_transport], tracer 1: max_conc = -5 is outside its range [0, inf)"},
        {"statcode beyond the modes",
         "1\n" + Line("Cl", "non_radioactive", "max_conc = 5", "statcode = 7001") + "\n",
         errc::ParameterRange,
         ", line 5, [substance_transport], tracer 1: statcode = 7001 is outside its range [0, "
         "6999]"},
        {"gridcode negative",
         "1\n" + Line("Cl").replace(Line("Cl").find("gridcode = 13"), 13, "gridcode = -3") + "\n",
         errc::ParameterRange,
         ", line 5, [substance_transport], tracer 1: gridcode = -3 is outside its range [0, "
         "9999]"},
        {"max_conc in ppm", "1\n" + Line("Cl", "non_radioactive", "max_conc = 5 ppm") + "\n",
         errc::TracerLine,
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
         "measure are allowed!)\nread here: ppm"},
        {"max_conc without number", "1\n" + Line("Cl", "non_radioactive", "max_conc =", "") + "\n",
         errc::TracerValue, "error reading max_conc for tracer 1!"},
        {"statcode without blank",
         "1\n" + Line("Cl", "non_radioactive", "max_conc = 1", "statcode= 1001") + "\n",
         errc::TracerLine,
         "error reading statcode for tracer 1:\nneed a key word " + q + "statcode = xxxx" + q},
        {"path too long", "1\n" + withPath(longPath) + "\n", errc::TracerLine,
         "error reading path for tracer 1!"},
        {"section missing", "", errc::ControlFileEntry,
         "error in control file, [substance_transport]; (EOF)not found!"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A fresh log for each case keeps a message from an earlier one from satisfying this one.
        CapturedLog c;
        TempDir dir;
        // The name itself switches the section off, so renaming that case would bring the heading
        // back and break it.
        Reading r = ReadTable(c, dir, k.body, std::string(k.name) != "section missing");
        EXPECT_EQ(r.error, k.code);
        // Count falls back to 0 even when the file announces 2 and the first row was good, as in
        // "line missing".
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.table, nullptr);
        ExpectLogged(c, k.entry);
    }
}

TEST(TracerTable, MissingCopyFailsWithOpenCode)
{
    CapturedLog c;
    TempDir dir;
    int error = -1;
    int count = -1;
    TracerEntry* table = nullptr;
    // Constructed directly, since ReadTable would create the control file first.
    tracer_ini_class t(error, &c.Log(), dir.File("absent.intern"), count, table, false, false,
                       false, "", "", nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(error, errc::ControlFileOpen);
    ExpectLogged(c, "error opening " + dir.File("absent.intern"));
}
