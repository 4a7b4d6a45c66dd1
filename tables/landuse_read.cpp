// Reading "[landuse_table]": the count line, then one-line rows (method 1) and blocks of
// "key = value;" pairs (methods 2..6). Every failure is code 29 after the FATAL entries.

#include "tables/landuse.h"
#include "tables/landuse_ranges.h"

#include "tables/block_keys.h"
#include "tables/block_ranges.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/landuse_text.h"
#include "tables/value_ranges.h"

#include <array>
#include <cctype>
#include <type_traits>
#include <utility>

using landuse_text::FindKeyValue;
using landuse_text::KeyState;
using landuse_text::ParseDouble;
using landuse_text::ParseFirstDouble;
using landuse_text::ParseFirstInt;
using landuse_text::ParseInt;
using landuse_text::Words;

namespace
{
// Method words of blocks, tested in this order; the first one on the line decides.
constexpr std::array<const char*, 5> kMethodWords = {"VariableDayCount", "DynamicPhenology_1",
                                                     "DynamicPhenology_2", "DynamicPhenology_3",
                                                     "DynamicPhenology_4"};

// The method word a line starts a block with, or null: the line must hold the word, "method" and
// "{".
const char* BlockMethod(const std::string& line)
{
    // The word, "method" and "{" must all stand on the first line of the entry, the only line
    // ReadLanduseTable passes here. A line that lacks one of them gives null and is then read as a
    // one-line row.
    if (line.find("method") == std::string::npos || line.find('{') == std::string::npos)
        return nullptr;
    // The order of kMethodWords decides, not the position in the line: a line holding two of the
    // words gets the one listed earlier.
    for (const char* word : kMethodWords)
        if (line.find(word) != std::string::npos)
            return word;
    return nullptr;
}

// The keys a block of the method word reads (ReadBlock): those of every method, and those of its
// phenology. A key of another method would be skipped as a misspelt one is.
std::vector<std::string> BlockKeys(const std::string& methodWord)
{
    // This list must be kept in step with the Read...Keys methods and ReadFixPointLists: a key
    // that is read there but missing here would be refused by CheckKeys before ReadBlock sees it.
    std::vector<std::string> keys = {"method",
                                     "RootDist",
                                     "TReduWet",
                                     "useInternalParameters",
                                     "LimitReduWet",
                                     "ETPHamonFactor",
                                     "HReduDry",
                                     "StartVegetationPeriodForBalance",
                                     "StopVegetationPeriodForBalance",
                                     "JDVegetationResetForBalance",
                                     "JDVegetationWriteForBalance",
                                     "IntercepCap",
                                     "StressFactorDynPhen",
                                     "JulDays",
                                     "Albedo",
                                     "rsc",
                                     "LAI",
                                     "Z0",
                                     "VCF",
                                     "RootDepth",
                                     "AltDep",
                                     "rs_interception",
                                     "rs_evaporation",
                                     "SoilTillage",
                                     "SR_cultivation",
                                     "SR_CropDistX",
                                     "SR_CropDistY",
                                     "SR_K_ST",
                                     "SR_C_WR",
                                     "SR_rough_coeff1",
                                     "SR_rough_coeff2",
                                     "SR_StemDiameter",
                                     "SR_ResidCovrg",
                                     "n-factor",
                                     "nf_freezing",
                                     "nf_thawing"};
    const auto add = [&](std::initializer_list<const char*> more)
    { keys.insert(keys.end(), more.begin(), more.end()); };
    const std::string& m = methodWord;
    // The conditions mirror the Method numbers of ReadPhenologyKeys, where the method word's index
    // in kMethodWords plus 2 is the number: this one is Method >= 3.
    if (m != "VariableDayCount")
        add({"DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1"});
    // Methods 3, 4 and 6, those with F* and a dynamic fix point. DynamicPhenology_3 (method 5) has
    // neither and takes a ForcingThreshold list instead.
    if (m == "DynamicPhenology_1" || m == "DynamicPhenology_2" || m == "DynamicPhenology_4")
        add({"F*"});
    if (m == "DynamicPhenology_2")
        add({"DP2_t0_dorm", "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a", "DP2_Par_b",
             "DP2_Offset_1", "DP2_Offset_2"});
    if (m == "DynamicPhenology_3")
        add({"ForcingThreshold"});
    if (m == "DynamicPhenology_4")
        add({"DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0", "DP4_T1", "DP4_Par_a", "DP4_Par_b",
             "DP4_T_xylstop", "DP4_t_xs1", "DP4_SPSLF"});
    return keys;
}

// Every item of the block (its lines, the first beginning at byte start of stream) holds a key
// of its method: code 1563 naming the land use, the line and the key.
void CheckKeys(DiagnosticsLog& log, std::FILE* stream, long start, const std::string& block,
               const char* methodWord)
{
    // BlockMethod has found a "{" in the first line, so brace is a valid position here and brace +
    // 1 below is the start of the items.
    const std::size_t brace = block.find('{');
    const std::vector<std::string> head = Words(block.substr(0, brace));
    std::string name = head.empty() ? std::string("?") : head[0];
    // A block that begins "12 meadow" is named "12 (meadow)"; with one word before the "{" only
    // that word is used, and with none "?". The head is not validated here, that is left to
    // ReadBlockHead.
    if (head.size() >= 2)
        name += " (" + head[1] + ")";
    CheckBlockKeys(&log, stream, start, block, brace + 1, "[landuse_table], land use " + name,
                   std::string("a block of method ") + methodWord, BlockKeys(methodWord));
}
} // namespace

// --- one-line rows ---------------------------------------------------------------------------

void LanduseEntry::SetOneLineDefaults()
{
    // One-line rows carry no interception resistance, surface-roughness, stem-diameter,
    // residue-cover, n-factor or tillage values: they get the block defaults, so that no query
    // reads an unset value. rs_interception 20 s/m for every month (elements 0..13).
    rs_interception.assign(14, kDefaultRsInterception);
    // Five elements, because a one-line row has four fix points: elements 1..4 belong to them and
    // element 0 repeats the last, as in the lists of a block.
    SR_StemDiameter.assign(5, kDefaultStemDiameter);
    SR_ResidCovrg.assign(5, kDefaultResidueCover);
    nFactor.assign(5, kDefaultNFactor);
    SR_rough_coeff1.assign(std::begin(kDefaultRoughCoeff), std::end(kDefaultRoughCoeff));
    SR_rough_coeff2.assign(std::begin(kDefaultRoughCoeff), std::end(kDefaultRoughCoeff));
    // A count of 0 goes with a list that holds only kNoTillage in element 0, the same state
    // ReadErosionKeys and ReadSoilTillage leave for a block without tillage days.
    SoilTillageCount = 0;
    SoilTillage.assign(1, kNoTillage);
}

// The words of a one-line row, read from the left. A failure ends the row with code 29, naming
// the entry's code as it stands then (the row's own once its head is read).
class LegacyRowColumns
{
  public:
    // The line and the code are kept by reference, so both must outlive this object; the words are
    // split once, here. Because the code is a reference to the entry's Code, a message written
    // after ReadLegacyHead names the row's own code without being told of the change.
    LegacyRowColumns(DiagnosticsLog& log, const std::string& line, const int& code)
        : log_(log), line_(line), code_(code), words_(Words(line))
    {
    }
    std::size_t Count() const { return words_.size(); }
    // No bounds check: the caller compares with Count() first, as ReadLegacyHead does.
    const std::string& Word(std::size_t i) const { return words_[i]; }
    // The next column after the head (code, name, albedo), an int or a double: a missing or
    // unreadable one fails after an entry naming its key.
    template <class T> T Next(const char* key)
    {
        T v{};
        // The bound is tested first and short-circuits the parsing below, so a row that ends too
        // early never indexes past words_ and fails just like an unreadable word.
        bool ok = next_ < words_.size();
        if constexpr (std::is_same_v<T, int>)
            ok = ok && ParseInt(words_[next_], v);
        else
            ok = ok && ParseDouble(words_[next_], v);
        if (!ok)
            Unreadable(key);
        // Columns are consumed strictly in order, so the sequence of Next calls in the
        // ReadLegacy... methods is the row's format. Adding, dropping or swapping a call shifts
        // each column after it.
        ++next_;
        return v;
    }
    // The "::" is needed: this member hides the free function Fail of the same name, and without
    // it the call would not reach the one that takes the log and the error code.
    [[noreturn]] void Fail() const
    {
        ::Fail(log_, errc::LanduseTableRead,
               "landuse table code " + std::to_string(code_) + ": some values could not be read\n" +
                   line_);
    }

  private:
    [[noreturn]] void Unreadable(const char* key) const
    {
        // The entry naming the key goes to the log before Fail ends the reading, since the message
        // of Fail itself only quotes the code and the whole row.
        log_ << "FATAL: parameter \"" << key << "\" could not be read for land use " << code_
             << kEndEntry;
        Fail();
    }

    DiagnosticsLog& log_;
    const std::string& line_;
    const int& code_;
    const std::vector<std::string> words_;
    // Words 0 to 2 are code, name and albedo, which ReadLegacyHead takes by index; Next starts
    // behind them.
    std::size_t next_ = 3;
};

// Fills the entry from one row. Counted from 0, the words are: 0..2 the head, 3..14 the twelve
// monthly resistances, 15..18 the days, 19..22 LAI, 23..26 Z0, 27..30 VCF, 31..34 RootDepth and,
// for variant 2 only, 35 RootDist and 36 HReduDry. So a row needs at least 35 words, or 37 for
// variant 2.
void LanduseEntry::ReadLegacyRow(DiagnosticsLog& log, const std::string& line, int variant)
{
    // Must come first: it sizes the lists that the steps below write by index.
    SetOneLineShape();
    LegacyRowColumns row(log, line, Code);
    ReadLegacyHead(row);
    ReadLegacyResistances(row);
    ReadLegacyFixPoints(row);
    if (variant == 2)
    {
        RootDist = row.Next<double>("RootDist");
        HReduDry = row.Next<double>("HReduDry");
    }
    // A row has no column for these two, so they are fixed here, whereas a block must give
    // TReduWet and may give LimitReduWet.
    TReduWet = 0.95;
    LimitReduWet = 0;
    // Fix points 1 and 2 (spring) come later with altitude, 3 and 4 (autumn) earlier.
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    // The resistances are monthly here: their range is that of every month, checked as read.
    for (const auto& [key, values] :
         {std::pair<const char*, const std::vector<double>*>{"Albedo", &Albedo},
          {"Z0", &Z0},
          {"RootDepth", &RootDepth}})
        CheckLanduseFixPointList(log, Code, Name, key, *values);
}

// Gives each list its size before a value is read: 5 elements for four fix points (1..4, with 0
// for the one before the first), and 14 for the monthly resistances (1..12, with 0 and 13 for the
// neighbouring months).
void LanduseEntry::SetOneLineShape()
{
    Method = 1;
    FixPointCount = 4;
    JulDays.assign(5, 0);
    rsc.assign(14, 0);
    rs_evaporation.assign(14, 0);
    Albedo.assign(5, 0);
    LAI.assign(5, 0);
    Z0.assign(5, 0);
    VCF.assign(5, 0);
    RootDepth.assign(5, 0);
    AltDep.assign(5, 0);
    SetOneLineDefaults();
}

void LanduseEntry::ReadLegacyHead(const LegacyRowColumns& row)
{
    int code = 0;
    double albedo = 0;
    // The count is tested before any word is taken, so the accesses to words 0, 1 and 2 in this
    // method stay inside the row.
    if (row.Count() < 3 || !ParseInt(row.Word(0), code))
        row.Fail();
    // From here on messages name the row's own code; until now Code was the entry's position in
    // the list, set by ReadLanduseTable.
    Code = code;
    Name = row.Word(1);
    if (!ParseDouble(row.Word(2), albedo))
        row.Fail();
    // The row has a single albedo, which holds at all four fix points.
    for (int i = 1; i <= 4; ++i)
        Albedo[i] = albedo;
}

void LanduseEntry::ReadLegacyResistances(LegacyRowColumns& row)
{
    // One column feeds both resistances, so in a one-line row the evaporation resistance of a
    // month equals its rsc.
    for (int m = 1; m <= 12; ++m)
        rsc[m] = rs_evaporation[m] = row.Next<double>("rsc");
    // Wraps the year round: element 0 is December (12) and element 13 is January (1), so a month's
    // neighbours can be taken as m - 1 and m + 1 without a special case at either end.
    for (std::vector<double>* v : {&rsc, &rs_evaporation})
    {
        (*v)[0] = (*v)[12];
        (*v)[13] = (*v)[1];
    }
}

void LanduseEntry::ReadLegacyFixPoints(LegacyRowColumns& row)
{
    for (int i = 1; i <= 4; ++i)
        JulDays[i] = row.Next<int>("JulDays");
    // The last fix point moved back by 366 days, as the one before the first: with JulDays[4] =
    // 300, element 0 is -66. A day before fix point 1 thus still lies between two fix points.
    JulDays[0] = JulDays[4] - 366;
    const std::pair<const char*, std::vector<double>*> lists[] = {
        {"LAI", &LAI}, {"Z0", &Z0}, {"VCF", &VCF}, {"RootDepth", &RootDepth}};
    // The row holds the four values of one parameter side by side, then those of the next, so the
    // order of the array above is part of the format. Element 0 takes the value of fix point 4,
    // matching JulDays[0].
    for (const auto& [key, v] : lists)
    {
        for (int i = 1; i <= 4; ++i)
            (*v)[i] = row.Next<double>(key);
        (*v)[0] = (*v)[4];
    }
}

// --- blocks ----------------------------------------------------------------------------------

void LanduseEntry::FailBlock(DiagnosticsLog& log, const std::string& text) const
{
    // The general failure of a block, which names no key. Where the key is to be known, the caller
    // logs its own FATAL entry first.
    Fail(log, errc::LanduseTableRead,
         "landuse table code " + std::to_string(Code) + ": some values could not be read\n" + text);
}

// Reads the keys of one block. text: the block from its "{" on.
class LanduseBlockKeys
{
  public:
    // Keeps references to the entry and the text, so both must live as long as this object;
    // ReadBlock holds the text in a local for that reason. The entry is only asked for its code in
    // messages.
    LanduseBlockKeys(DiagnosticsLog& log, const LanduseEntry& entry, const std::string& text)
        : log_(log), entry_(entry), text_(text)
    {
    }
    // Whether key is present; fails the block when its value has no ";".
    bool Find(const char* key, std::string& value) const
    {
        // Three outcomes: a value closed by ";" gives true, a value without ";" ends the reading,
        // and anything else gives false. A caller that sees false can therefore take the key as
        // absent and not as damaged.
        const KeyState state = FindKeyValue(text_, key, value);
        if (state == KeyState::Unterminated)
            Unreadable(key);
        return state == KeyState::Value;
    }
    // A number or integer: absent gives fallback, or fails (logged with its own entry first when
    // logged); unreadable always fails with its own entry.
    template <class T> T Get(const char* key, T fallback, bool required, bool logged) const
    {
        std::string value;
        if (!Find(key, value))
        {
            // The fallback is only for an absent key. A key that is present with an unreadable
            // value goes on to Unreadable below, even when it is optional, so a typing error in a
            // number does not turn silently into the default.
            if (!required)
                return fallback;
            if (logged)
                log_ << "FATAL: parameter \"" << key << "\" not found for land use "
                     << entry_.GetCode() << kEndEntry;
            Generic();
        }
        T v{};
        bool ok = false;
        // The type of T picks the parser, so the type of the fallback at the call does not matter:
        // Number and Integer name T explicitly.
        if constexpr (std::is_same_v<T, int>)
            ok = ParseFirstInt(value, v);
        else
            ok = ParseFirstDouble(value, v);
        if (!ok)
            Unreadable(key);
        return v;
    }
    double Number(const char* key, double fallback) const
    {
        return Get<double>(key, fallback, false, false);
    }
    double RequiredNumber(const char* key, bool logged = false) const
    {
        // The 0 is never returned: with required set, an absent key ends in Generic before a
        // fallback is used.
        return Get<double>(key, 0, true, logged);
    }
    int Integer(const char* key, int fallback) const
    {
        return Get<int>(key, fallback, false, false);
    }
    int RequiredInteger(const char* key, bool logged = false) const
    {
        return Get<int>(key, 0, true, logged);
    }
    [[noreturn]] void Unreadable(const char* key) const
    {
        log_ << "FATAL: parameter \"" << key << "\" could not be read for land use "
             << entry_.GetCode() << kEndEntry;
        Generic();
    }
    [[noreturn]] void Generic() const
    {
        Fail(log_, errc::LanduseTableRead,
             "landuse table code " + std::to_string(entry_.GetCode()) +
                 ": some values could not be read\n" + text_);
    }
    DiagnosticsLog& Log() const { return log_; }

  private:
    DiagnosticsLog& log_;
    const LanduseEntry& entry_;
    const std::string& text_;
};

// Reads n values into elements 1..n of array and copies the last one to element 0. The list is
// resized and zeroed first, whatever it held. Words after the n-th are not looked at here.
void LanduseEntry::ReadValueList(DiagnosticsLog& log, const std::string& text,
                                 const std::string& value, const char* key,
                                 std::vector<double>& array, int n) const
{
    const std::vector<std::string> words = Words(value);
    array.assign(static_cast<std::size_t>(n) + 1, 0);
    int read = 0;
    // Stops at the first word that is no number, so read counts the unbroken run from the start:
    // "0.2 0.3 x 0.4" with n = 4 gives read = 2 and fails, although three of the words are
    // numbers.
    while (read < n && read < static_cast<int>(words.size()) &&
           ParseDouble(words[static_cast<std::size_t>(read)],
                       array[static_cast<std::size_t>(read) + 1]))
        ++read;
    if (read < n)
    {
        log << "FATAL: parameter \"" << key << "\" of land use " << Code << " has " << read
            << " readable values for " << n << " fix points" << kEndEntry;
        FailBlock(log, text);
    }
    // Needs n to be at least 1 to mean anything; ReadJulDays guarantees that for FixPointCount,
    // and the roughness coefficients pass a constant 3.
    array[0] = array[static_cast<std::size_t>(n)];
}

namespace
{
// An integer list whose length is counted: false when a piece is no integer.
bool IntegerList(const std::string& value, std::vector<int>& list)
{
    const std::vector<std::string> words = Words(value, true);
    // The pieces go to elements 1 and up, leaving element 0 as 0 for the caller to fill. A value
    // without pieces gives true and a list of size 1: ReadJulDays refuses that, ReadSoilTillage
    // takes it as no tillage.
    list.assign(words.size() + 1, 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!ParseInt(words[i], list[i + 1]))
            return false;
    return true;
}
} // namespace

// Sets JulDays and, from its length, FixPointCount, which fixes the length of the fix-point lists
// of the block. It must therefore run before ReadPhenologyKeys and ReadFixPointLists, and after
// ReadBlockHead has set Method.
void LanduseEntry::ReadJulDays(DiagnosticsLog& log, const std::string& text,
                               const std::string& value)
{
    // At least one day is required (size 2 with element 0), so FixPointCount is 1 or more
    // afterwards and indexing with it is valid.
    if (!IntegerList(value, JulDays) || JulDays.size() < 2)
    {
        log << "FATAL: parameter \"JulDays\" could not be read for land use " << Code << kEndEntry;
        FailBlock(log, text);
    }
    FixPointCount = static_cast<int>(JulDays.size()) - 1;
    JulDays[0] = JulDays[static_cast<std::size_t>(FixPointCount)] - 366;
    // Method 5 is DynamicPhenology_3. Its sample days must span the whole year, from 1 to 366;
    // element 0 is then 366 - 366 = 0, the day right before the first.
    if (Method == 5)
    {
        if (JulDays[1] != 1)
        {
            log << "FATAL: Error in Landuse Table (Code: " << Code
                << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and "
                   "not "
                << JulDays[1] << kEndEntry;
            FailBlock(log, text);
        }
        if (JulDays[static_cast<std::size_t>(FixPointCount)] != 366)
        {
            log << "FATAL: Error in Landuse Table (Code: " << Code
                << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and "
                   "not "
                << JulDays[static_cast<std::size_t>(FixPointCount)] << kEndEntry;
            FailBlock(log, text);
        }
    }
}

void LanduseEntry::ReadSoilTillage(DiagnosticsLog& log, const std::string& text,
                                   const std::string& value)
{
    std::vector<int> days;
    if (!IntegerList(value, days))
    {
        log << "FATAL: parameter \"SoilTillage\" could not be read for land use " << Code
            << kEndEntry;
        FailBlock(log, text);
    }
    // Element 0 is not a tillage day, hence the - 1.
    SoilTillageCount = static_cast<int>(days.size()) - 1;
    if (SoilTillageCount == 0)
    {
        SoilTillage.assign(1, kNoTillage);
        return;
    }
    // The last tillage of the year before: the days 100 and 280 give {-86, 100, 280} with a count
    // of 2, so a date before day 100 also has a preceding tillage. This must come before the move,
    // which hands the list over.
    days[0] = days.back() - 366;
    SoilTillage = std::move(days);
}

void LanduseEntry::ReadBlock(DiagnosticsLog& log, const std::string& block,
                             const std::string& methodWord)
{
    // The order of the steps is fixed: the head sets Method and Code, the general keys set JulDays
    // and FixPointCount, and the phenology keys and the lists depend on both. The order of the
    // keys within the block is free, since each is looked up by name.
    const std::string text = ReadBlockHead(log, block, methodWord);
    const LanduseBlockKeys keys(log, *this, text);
    ReadGeneralKeys(keys, text);
    ReadPhenologyKeys(keys);
    ReadFixPointLists(keys, text);
    ReadErosionKeys(keys, text);
}

std::string LanduseEntry::ReadBlockHead(DiagnosticsLog& log, const std::string& block,
                                        const std::string& methodWord)
{
    Method = 0;
    // The number is the index plus 2, because 1 is the one-line row: VariableDayCount is 2 and
    // DynamicPhenology_1 to DynamicPhenology_4 are 3 to 6. Reordering kMethodWords would change
    // the numbers that the tests on Method rely on.
    for (std::size_t m = 0; m < kMethodWords.size(); ++m)
        if (methodWord == kMethodWords[m])
            Method = static_cast<int>(m) + 2;
    if (Method == 0)
        Fail(log, errc::LanduseTableRead,
             "landuse table method unknown " + methodWord + "\n" + block);
    StartPhase = false;
    DefaultPhenoStart = -1;

    // Code and name lead the block; the keys follow its "{".
    const std::size_t brace = block.find('{');
    // The text starts at the "{", so the words of the head cannot be taken for keys.
    const std::string text = brace == std::string::npos ? std::string() : block.substr(brace);
    const std::vector<std::string> head = Words(block.substr(0, brace));
    int code = 0;
    // At this failure Code is still the entry's position in the list, which is then what the
    // message names.
    if (head.size() < 2 || !ParseInt(head[0], code))
        FailBlock(log, text);
    Code = code;
    Name = head[1];
    return text;
}

void LanduseEntry::ReadGeneralKeys(const LanduseBlockKeys& keys, const std::string& text)
{
    DiagnosticsLog& log = keys.Log();
    RootDist = keys.RequiredNumber("RootDist");
    TReduWet = keys.RequiredNumber("TReduWet");
    std::string value;
    if (keys.Find("useInternalParameters", value))
    {
        // Anything before the first 0 or 1 is skipped, and a value with neither digit is
        // unreadable.
        const std::size_t first = value.find_first_of("01");
        if (first == std::string::npos)
            keys.Unreadable("useInternalParameters");
        useInternalParametersText = value.substr(first);
        while (!useInternalParametersText.empty() &&
               std::isspace(static_cast<unsigned char>(useInternalParametersText.back())))
            useInternalParametersText.pop_back();
        useInternalParameters = 0;
        // The first character is the highest of eight bits: "10100000" gives 128 + 32 = 160. A
        // shorter text fills the high bits only, so "11" is 192 and not 3. Characters after the
        // eighth stay in the text but do not count, and one other than "1" counts as 0.
        for (std::size_t i = 0; i < 8 && i < useInternalParametersText.size(); ++i)
            if (useInternalParametersText[i] == '1')
                useInternalParameters += 128 >> i;
    }
    LimitReduWet = keys.Number("LimitReduWet", 0);
    ETPHamonFactor = keys.Number("ETPHamonFactor", 1);
    HReduDry = keys.RequiredNumber("HReduDry");
    StartVegetationPeriodForBalance = keys.Integer("StartVegetationPeriodForBalance", 0);
    StopVegetationPeriodForBalance = keys.Integer("StopVegetationPeriodForBalance", 0);
    // -1 means that this land use sets no day: ReadLanduseTable takes over only values of 1 or
    // more for the whole table.
    JDVegetationResetForBalance = keys.Integer("JDVegetationResetForBalance", -1);
    JDVegetationWriteForBalance = keys.Integer("JDVegetationWriteForBalance", -1);
    // -1 is the interception model's own capacity when the key is absent; a given value is
    // checked (landuse_ranges.cpp), so that "IntercepCap = -1" is refused, not taken as absent.
    std::string given;
    intercepCapGiven_ = keys.Find("IntercepCap", given);
    IntercepCap = keys.Number("IntercepCap", -1);
    StressFactorDynPhen = keys.Number("StressFactorDynPhen", 0);

    // JulDays has no default, since the lengths of the other lists hang on it.
    if (!keys.Find("JulDays", value))
        FailBlock(log, text);
    ReadJulDays(log, text, value);
}

void LanduseEntry::ReadPhenologyKeys(const LanduseBlockKeys& keys)
{
    DiagnosticsLog& log = keys.Log();
    std::string value;
    const bool logged = true;
    // Methods 3, 4 and 6 are DynamicPhenology_1, _2 and _4. DynamicFixPoint starts at -1 and keeps
    // that value when the search further down finds no negative day.
    if (Method == 3 || Method == 4 || Method == 6)
    {
        DefaultPhenoStart = -1;
        DynamicFixPoint = -1;
        FStar = keys.RequiredNumber("F*", logged);
    }
    if (Method >= 3)
    {
        DP1_t1_dorm = keys.RequiredInteger("DP1_t1_dorm", logged);
        DP1_T_Bf = keys.RequiredNumber("DP1_T_Bf", logged);
        JDReset_TStart = keys.RequiredInteger("JDReset_TStart", logged);
        maxStartJDforDP1 = keys.RequiredInteger("maxStartJDforDP1", logged);
    }
    if (Method == 3 || Method == 4 || Method == 6)
    {
        // The dynamic fix point: the first negative day, the last fix point not examined.
        for (int i = 1; i < FixPointCount; ++i)
            if (JulDays[static_cast<std::size_t>(i)] < 0)
            {
                DynamicFixPoint = i;
                break;
            }
    }
    if (Method == 4)
    {
        DP2_t0_dorm = keys.RequiredInteger("DP2_t0_dorm", logged);
        DP2_t1_dorm = keys.RequiredInteger("DP2_t1_dorm", logged);
        DP2_T_Bf = keys.RequiredNumber("DP2_T_Bf", logged);
        DP2_T_Bc = keys.RequiredNumber("DP2_T_Bc", logged);
        DP2_Par_a = keys.RequiredNumber("DP2_Par_a", logged);
        DP2_Par_b = keys.RequiredNumber("DP2_Par_b", logged);
        struct Offset
        {
            const char* key;
            double fallback;
            // A reference to the entry's member, so that writing to target in the loop below sets
            // DP2_Offset_1 or DP2_Offset_2 itself.
            double& target;
        };
        const Offset offsets[] = {{"DP2_Offset_1", -3.4, DP2_Offset_1},
                                  {"DP2_Offset_2", 12, DP2_Offset_2}};
        for (const Offset& o : offsets)
        {
            o.target = o.fallback;
            // The two offsets are the only phenology keys read here that may be absent; the
            // default is then logged as INFO, so that the log shows which value was used. Find is
            // asked first to tell the two cases apart, and RequiredNumber can then fail only on an
            // unreadable number.
            if (keys.Find(o.key, value))
                o.target = keys.RequiredNumber(o.key);
            else
                log << "INFO: parameter \"" << o.key << "\" not found for land use " << Code
                    << "; Using default of " << o.fallback << kEndEntry;
        }
    }
    if (Method == 6)
    {
        DP4_t0_dorm = keys.RequiredInteger("DP4_t0_dorm", logged);
        DP4_t1_dorm = keys.RequiredInteger("DP4_t1_dorm", logged);
        DP4_T0 = keys.RequiredNumber("DP4_T0", logged);
        DP4_T1 = keys.RequiredNumber("DP4_T1", logged);
        DP4_Par_a = keys.RequiredNumber("DP4_Par_a", logged);
        DP4_Par_b = keys.RequiredNumber("DP4_Par_b", logged);
        DP4_T_xylstop = keys.RequiredNumber("DP4_T_xylstop", logged);
        DP4_t_xs1 = keys.RequiredInteger("DP4_t_xs1", logged);
        DP4_SPSLF = keys.RequiredInteger("DP4_SPSLF", logged);
    }
}

void LanduseEntry::ReadOptionalList(const LanduseBlockKeys& keys, const std::string& text,
                                    const char* key, std::vector<double>& array,
                                    double fallback) const
{
    std::string value;
    // An absent key gives a list of full length with the fallback in each element, 0 included, so
    // later code can index it like one that was read. A key that is present must have a value for
    // every fix point: it is not topped up with the fallback.
    if (keys.Find(key, value))
        ReadValueList(keys.Log(), text, value, key, array, FixPointCount);
    else
        array.assign(static_cast<std::size_t>(FixPointCount) + 1, fallback);
}

void LanduseEntry::ReadFixPointLists(const LanduseBlockKeys& keys, const std::string& text)
{
    DiagnosticsLog& log = keys.Log();
    std::string value;
    // Fix-point lists: FixPointCount values each, element 0 = the last.
    const int n = FixPointCount;
    // A missing list ends the block with the general message, without an entry naming the key; a
    // list that is too short is named by ReadValueList.
    auto requiredList = [&](const char* key, std::vector<double>& array)
    {
        if (!keys.Find(key, value))
            FailBlock(log, text);
        ReadValueList(log, text, value, key, array, n);
    };
    // ForcingThreshold is read here and not in ReadPhenologyKeys because it is a list with one
    // value per fix point.
    if (Method == 5)
        requiredList("ForcingThreshold", ForcingThreshold);
    requiredList("Albedo", Albedo);
    requiredList("rsc", rsc);
    requiredList("LAI", LAI);
    requiredList("Z0", Z0);
    requiredList("VCF", VCF);
    requiredList("RootDepth", RootDepth);
    requiredList("AltDep", AltDep);
    ReadOptionalList(keys, text, "rs_interception", rs_interception, kDefaultRsInterception);
    ReadOptionalList(keys, text, "rs_evaporation", rs_evaporation, kDefaultRsEvaporation);
    // LAI and VCF are not in this list because CheckLanduseRanges checks them once the entry is
    // complete.
    for (const auto& [key, values] :
         {std::pair<const char*, const std::vector<double>*>{"Albedo", &Albedo},
          {"rsc", &rsc},
          {"Z0", &Z0},
          {"RootDepth", &RootDepth}})
        CheckLanduseFixPointList(log, Code, Name, key, *values);
}

void LanduseEntry::ReadErosionKeys(const LanduseBlockKeys& keys, const std::string& text)
{
    DiagnosticsLog& log = keys.Log();
    std::string value;
    if (keys.Find("SoilTillage", value))
        ReadSoilTillage(log, text, value);
    else
    {
        SoilTillageCount = 0;
        SoilTillage.assign(1, kNoTillage);
    }
    SR_cultivation = 3;
    if (keys.Find("SR_cultivation", value))
    {
        // The order of the tests matters: "nonconserving" contains "conserving", so testing the
        // shorter word first would give 1 instead of 2. A value with none of the three words
        // fails, whereas an absent key keeps the 3 set above.
        if (value.find("other") != std::string::npos)
            SR_cultivation = 3;
        else if (value.find("nonconserving") != std::string::npos)
            SR_cultivation = 2;
        else if (value.find("conserving") != std::string::npos)
            SR_cultivation = 1;
        else
        {
            log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << Code
                << kEndEntry;
            FailBlock(log, text);
        }
    }
    SR_CropDistX = keys.Number("SR_CropDistX", 0.3);
    SR_CropDistY = keys.Number("SR_CropDistY", 0.3);
    SR_K_ST = keys.Number("SR_K_ST", 10.0);
    SR_C_WR = keys.Number("SR_C_WR", 1.5);
    const std::pair<const char*, std::vector<double>*> coefficients[] = {
        {"SR_rough_coeff1", &SR_rough_coeff1}, {"SR_rough_coeff2", &SR_rough_coeff2}};
    for (const auto& [key, array] : coefficients)
    {
        // These lists always have three coefficients, whatever the number of fix points, hence the
        // 3 instead of FixPointCount. When read, element 0 is a copy of the third.
        if (keys.Find(key, value))
            ReadValueList(log, text, value, key, *array, 3);
        else
            array->assign(std::begin(kDefaultRoughCoeff), std::end(kDefaultRoughCoeff));
    }
    ReadOptionalList(keys, text, "SR_StemDiameter", SR_StemDiameter, kDefaultStemDiameter);
    ReadOptionalList(keys, text, "SR_ResidCovrg", SR_ResidCovrg, kDefaultResidueCover);
    ReadOptionalList(keys, text, "n-factor", nFactor, kDefaultNFactor);
    nf_freezing = keys.Number("nf_freezing", -9999.9);
    nf_thawing = keys.Number("nf_thawing", -9999.9);
}

// --- the section -----------------------------------------------------------------------------

namespace
{
// A code given twice: the later entry would replace the earlier without a word.
void CheckCodesGivenOnce(DiagnosticsLog& log, const std::vector<LanduseEntry>& table)
{
    // Entries start at 1, since element 0 carries table-wide values and its code is the count,
    // which may well equal a real code. Codes 7, 4, 7 fail at j = 3, k = 1, so the message names
    // the earlier entry first.
    for (std::size_t j = 2; j < table.size(); ++j)
        for (std::size_t k = 1; k < j; ++k)
        {
            const LanduseEntry& a = table[k];
            const LanduseEntry& b = table[j];
            if (a.GetCode() == b.GetCode())
                Fail(log, errc::LanduseTableRead,
                     "[landuse_table]: the land-use code " + std::to_string(b.GetCode()) +
                         " is given twice, by entry " + std::to_string(k) + " (" + a.GetName() +
                         ") and entry " + std::to_string(j) + " (" + b.GetName() + ")");
        }
}
} // namespace

// Returns count + 1 elements: 1..count are the land uses in the order of the file, and element 0
// holds the count as its code and the table-wide balance days. Each entry is read, then checked as
// a whole; the checks that need the full table come last. The stream must stand before the count.
std::vector<LanduseEntry> ReadLanduseTable(DiagnosticsLog& log, std::FILE* stream, int variant,
                                           const std::string& file)
{
    int count = 0;
    std::string word;
    if (!ReadNumberWord(stream, count, word))
        Fail(log, errc::ControlFileEntry,
             "error in control file, [landuse_table]; number of land uses not found!" +
                 (word.empty() ? std::string() : ControlFileScanner::BadNumberAt(stream, word)));
    // The count is checked before it sizes the table below. The position one byte back lies within
    // what has just been read, so the message points to the count's own place.
    CheckValue(&log, LinePlace(file, stream, std::ftell(stream) - 1) + ", [landuse_table]",
               ValueRangeOf("[landuse_table]", "line 1"), count);
    landuse_text::SkipRestOfLine(stream);

    std::vector<LanduseEntry> table(static_cast<std::size_t>(count) + 1);
    table[0].SetCode(count);
    std::string line;
    std::string next;
    for (int j = 1; j <= count; ++j)
    {
        LanduseEntry& entry = table[static_cast<std::size_t>(j)];
        // A provisional code, so that a failure before the entry's own code is read can still tell
        // which entry it was.
        entry.SetCode(j);
        // Taken before the line is read: the line number for messages and the byte offset for
        // CheckKeys both refer to the start of the entry.
        const long start = std::ftell(stream);
        landuse_text::ReadLine(stream, line);
        // The next section's header where an entry belongs: the count is larger than the list.
        const std::size_t first = line.find_first_not_of(" \t");
        // Without this test a header such as "[soil_table]" would be read as a land use and fail
        // with a message about its values, hiding the real cause, the count.
        if (first != std::string::npos && line[first] == '[')
            Fail(log, errc::LanduseTableRead,
                 "[landuse_table] counts " + std::to_string(count) +
                     " land uses, but its list ends after " + std::to_string(j - 1) +
                     ", at the line \"" + line.substr(first) +
                     "\": set the count to the number of land uses");
        const char* method = BlockMethod(line);
        const long firstLine = ControlFileScanner::PlaceOf(stream, start).line;
        if (!method)
        {
            CheckRowWords(&log, "[landuse_table]", file, firstLine, line);
            entry.ReadLegacyRow(log, line, variant);
            CheckLanduseRanges(log, entry);
            continue;
        }
        // A block runs up to and including the first line that holds "}".
        while (line.find('}') == std::string::npos)
        {
            // A block that opens and closes on its first line does not enter the loop. The lines
            // are joined with line breaks, so the text keeps the line structure that the checks
            // below report by.
            if (!landuse_text::ReadLine(stream, next))
            {
                // The head has not been read yet, so the code for the message is taken from the
                // collected text, starting from the entry's position.
                int code = j;
                landuse_text::ParseFirstInt(line, code);
                Fail(log, errc::LanduseTableRead,
                     "landuse table code " + std::to_string(code) + ": the block of method \"" +
                         method + "\" is not closed by \"}\" before the end of the file\n" + line);
            }
            line += "\n" + next;
        }
        // Both checks work on the raw text and so come before ReadBlock. A misspelt optional key
        // would otherwise look absent there and quietly get its default.
        CheckKeys(log, stream, start, line, method);
        CheckBlockNumbers(&log, "[landuse_table]", "land use", "fix point", file, firstLine, line);
        entry.ReadBlock(log, line, method);
        CheckLanduseRanges(log, entry);
    }
    CheckCodesGivenOnce(log, table);
    // Table-wide days of the vegetation period of the balance: the first land use that gives one.
    int reset = 1;
    int write = 365;
    // Runs backwards so that the entry nearest the top is written last and wins: if entry 2 gives
    // 60 and entry 5 gives 90, the result is 60. Reset and write are settled separately and may
    // come from different land uses; with none given they stay 1 and 365.
    for (int j = count; j >= 1; --j)
    {
        const LanduseEntry& e = table[static_cast<std::size_t>(j)];
        if (e.GetJDVegetationResetForBalance() >= 1)
            reset = e.GetJDVegetationResetForBalance();
        if (e.GetJDVegetationWriteForBalance() >= 1)
            write = e.GetJDVegetationWriteForBalance();
    }
    table[0].SetJDVegetationResetForBalance(reset);
    table[0].SetJDVegetationWriteForBalance(write);
    return table;
}
