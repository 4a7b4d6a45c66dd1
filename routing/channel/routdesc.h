#pragma once
// Routing descriptions: the river network of the section "[routing_model]", written as a block
// of lines after the section's positional values. Each description is one line with "TG" (the
// outlet of a sub-basin) and the following lines with "OL" (tributary channel), "SUMTRIB"
// (combined tributary channel, further sub-basins joined by "&": 5&6&7), "ZL" (inflow), "AL"
// (abstraction) or "SP" (reservoir or lake) but no "TG". Keywords are case-sensitive and found
// anywhere in a line, inside other words too; the block ends at the first line without any.
//
// A description's lines are joined without separator (a line ending in a digit and a line
// starting with one read as one number). Every value follows the next "=" after its item:
//   TG code = area (km2) = area factor
//   OL code = ten channel values (storage constants main and flood plain in h, widths main and
//             flood plain in m, bankfull depth in m, Strickler coefficients main and flood plain,
//             slope, length in m, catchment area in km2)
//   SUMTRIB code&code... = ten channel values
//   ZL number = mode word ("constant" m3/s | "intern" | "extern" file start-row column) = ten
//             channel values
// Numbers are read as by a stream, leading blanks skipped, and are whole words: a number ends at
// a blank, "=", a bracket, "&", the text's end or an item word (the next line's "SP" after
// "= 1.0"); one that goes on ("1,2e6", "600s") ends the set-up with code 17 naming the word,
// instead of being read up to its first other character.
//
// The constructor of abflussmodellklasse reads the block twice: CountDescriptions (first pass)
// counts, DescriptionParser (second pass) parses one description after the other, and
// RoutingTargetsBuilder keeps the network the descriptions form and refuses an order that would
// lose water.

#include "routing/channel/routelem.h"

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

// Number of occurrences of pattern in text, case-sensitive; overlapping ones count ("&&&" holds
// three "&").
int CountPattern(const std::string& text, const std::string& pattern);

// Whether a number of a description's joined text that ends at end is a whole word (see above).
bool DescriptionNumberEnds(const char* end);

// Totals of the first pass.
struct DescriptionTotals
{
    int elements = 0; // "TG" lines
    int ol = 0;
    int amp = 0; // "&"
    int sumtrib = 0;
    int zl = 0;
    int al = 0;
    int sp = 0;
};

// First pass, from the current line of file: counts the lines with "TG" and the keywords of the
// block. The end of the file before a line without keywords fails with code 38.
DescriptionTotals CountDescriptions(std::FILE* file, DiagnosticsLog& log);

// A file the routing of a section reads, and its reader for the claims (core/log/fileuse.h).
struct RoutingInput
{
    std::string file;   // as the control file names it
    std::string reader; // "the observed discharge of routing_model", "the inflow ZL 1 (extern)
                        // of routing_model"
};

// The files the routing of section (without brackets) reads, named before it reads any of
// them: the observed discharge (the fifth value of the section) and the file of every "extern"
// inflow of its routing descriptions. Read from the control file's copy (controlFile), so that
// the set-up can claim them as inputs before it writes any file; empty when the section is
// missing or switched off. What cannot be read is left out: the routing's own reading names it.
std::vector<RoutingInput> RoutingInputFiles(const std::string& controlFile,
                                            const std::string& section);

// A tributary or combined tributary channel of a description.
struct ParsedChannel
{
    int code = 0;             // upstream sub-basin
    std::vector<int> members; // combined channel: [0] the count, then the further codes
    ChannelParams values;     // as read (qMin, qMax and intervals from the section)
};

struct ParsedInflow
{
    InflowSetting setting;
    ChannelParams values;
};

// One description as the second pass reads it.
struct RoutingDescription
{
    int number = 0; // 1.. in the block
    std::string text;
    int tgCode = 0;
    double area = 0;
    double areaFactor = 0;
    // CountPattern of "OL", "SUMTRIB", "&", "ZL", "AL" and "SP" over the joined text.
    int ol = 0, sumtrib = 0, amp = 0, zl = 0, al = 0, sp = 0;
    std::vector<ParsedChannel> tributaries;
    std::vector<ParsedChannel> combined;
    std::vector<ParsedInflow> inflows;
};

// What the parser checks the descriptions against.
struct DescriptionContext
{
    const int* zoneRank = nullptr; // zone index per code 0..maxZoneCode, 0 for none
    int zoneCount = 0;
    int maxZoneCode = 0;
    int inflowTotal = 0; // z: inflows of all descriptions
    std::string moduleName;
    ModelDate start; // handed to the inflows
    // Values of the section for every channel table.
    double qMin = 0, qMax = 0, intervals = 0;
};

// Second pass over the block, from the current line of file.
class DescriptionParser
{
  public:
    DescriptionParser(std::FILE* file, DiagnosticsLog& log, const DescriptionContext& context);
    // Reads the first line of the block; code 38 at the end of the file.
    void Start();
    // Collects and parses the next description; false when the current line holds no "TG".
    // Logs "reading routing description <k>". Failures: codes 17, 38, 40, 41, 42.
    bool Next(RoutingDescription& description);

  private:
    // Reads one line of at most 2399 characters with its line end; false at the end of file.
    // A longer line fails with code 40.
    bool ReadLine(std::string& line);
    void Collect(RoutingDescription& d);
    void ParseOutlet(RoutingDescription& d);
    void ParseTributaries(RoutingDescription& d);
    void ParseCombined(RoutingDescription& d);
    void ParseInflows(RoutingDescription& d);

    std::FILE* file_;
    DiagnosticsLog& log_;
    DescriptionContext context_;
    std::string line_; // the current line
    bool haveLine_ = false;
    int count_ = 0;
    std::size_t afterOutlet_ = 0; // read position after the outlet values
};

// RoutingTargets as the descriptions form them (zone indices): the tributary list (entries
// 1..2n, ended by the first entry that is not positive), the downstream sub-basin of each
// sub-basin and the element whose outlet each sub-basin is. The three arrays are owned by the
// sub-model; the builder fills them.
class RoutingTargetsBuilder
{
  public:
    RoutingTargetsBuilder(DiagnosticsLog& log, int* tributaryList, int* downstream, int* elementOf,
                          const int* zoneRank, int zoneCount);
    // The outlet of element k. An outlet already named by an earlier description, or already a
    // tributary of an earlier one, fails with code 41.
    void AddOutlet(int element, int tgCode);
    // A tributary code of element k's description flowing to its outlet.
    void AddTributary(int element, int code, int tgCode);
    // After the last description: the first zone (codes 0..maxZoneCode) that is neither the
    // outlet of a description nor a tributary in one, whose runoff would reach no outlet; -1
    // when every zone is taken in.
    int FirstUnroutedZone(int maxZoneCode) const;

  private:
    DiagnosticsLog& log_;
    int* tributaryList_;
    int* downstream_;
    int* elementOf_;
    const int* zoneRank_;
    int zoneCount_;
    int entries_ = 0;
    std::vector<int> tributaryOf_; // per zone index: the first element it is a tributary of
};
