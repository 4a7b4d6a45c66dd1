// The soil table: one-line rows, blocks of key-value pairs, and the section "[soil_table]".
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/modelobject.h"
#include "tables/block_keys.h"
#include "tables/block_ranges.h"
#include "tables/soil.h"
#include "tables/soil_codegrid.h"
#include "tables/soil_ranges.h"
#include "tables/value_ranges.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace
{
bool IsKeyChar(char c)
{
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One line of at most 2399 characters, with its line end as read; the rest of a longer line is
// dropped (it would otherwise come back as a line of its own). False at the end of the file.
bool ReadLine(std::FILE* stream, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(stream)) != EOF)
    {
        // Set before the length test and the line end, so an empty line and a last line without a
        // line end both count as read.
        any = true;
        // The limit counts the line end too, so a line that is cut here also comes back without
        // it.
        if (line.size() < modelobject::kMaxLineLength - 1)
            line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return any;
}

// Whitespace-separated words of a row.
std::vector<std::string> Words(const std::string& row)
{
    std::vector<std::string> words;
    std::istringstream in(row);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

bool ParseInt(const std::string& word, int& value)
{
    return ParseWholeNumber(word, value);
}

bool ParseDouble(const std::string& word, double& value)
{
    // The type of value picks the overload, so the call that reads an int in ParseInt reads a
    // double here.
    return ParseWholeNumber(word, value);
}

// A failure inside the guarded part of the block reader.
struct BlockFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
} // namespace

// --- key look-up ------------------------------------------------------------------------------

std::size_t SoilEntry::FindKey(const std::string& text, const std::string& key, bool last)
{
    // Returns the position just after the '=' of the wanted assignment, or npos. A plain text
    // match is not enough, since keys contain one another: "ksat" also matches the start of
    // "ksat_topmodel", where the next character is '_' and not '=', so the search moves on.
    std::size_t found = std::string::npos;
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1))
    {
        // Refuses a match that is only the tail of a longer key, such as "alpha" inside
        // "my_alpha".
        if (pos > 0 && IsKeyChar(text[pos - 1]))
            continue;
        // Only blanks and tabs may stand between key and '='; a line break there makes it no
        // match.
        std::size_t q = pos + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t'))
            ++q;
        if (q >= text.size() || text[q] != '=')
            continue;
        // Without last the first assignment wins, with last the search runs on and the final one
        // wins. ReadHorizonList asks for the last, ReadSingleValue and ReadGrainSizeDist for the
        // first.
        found = q + 1;
        if (!last)
            break;
    }
    return found;
}

std::string SoilEntry::ValueText(const std::string& text, std::size_t valuePos)
{
    // The value ends before the next ';' and may run over several lines; without a ';' it takes
    // the rest of the text.
    const std::size_t end = text.find(';', valuePos);
    return text.substr(valuePos, end == std::string::npos ? std::string::npos : end - valuePos);
}

// Works in two modes. With horizonCount below 1 it reads the layer counts into HorizonCount and
// LayersPerHorizon and leaves array alone; otherwise it spreads one number per horizon over that
// horizon's layers, so the counts must have been read and the array sized before. It returns the
// number of layers, or 0 when the key is absent; a key with unreadable content throws instead.
int SoilEntry::ReadHorizonList(const std::string& text, const std::string& key,
                               std::vector<double>* array, int horizonCount)
{
    const std::size_t pos = FindKey(text, key, true);
    if (pos == std::string::npos)
        return 0;
    const std::string value = ValueText(text, pos);
    if (horizonCount < 1)
    {
        // The layer counts of the horizons, from the top.
        std::string items = value;
        // Commas separate the layer counts as blanks do. The number lists further down split at
        // blanks alone.
        for (char& c : items)
            if (c == ',' || c == ';')
                c = ' ';
        std::vector<int> counts;
        long sum = 0;
        for (const std::string& w : Words(items))
        {
            int v = 0;
            if (!ParseInt(w, v) || v < 1)
                throw BlockFailure("layer count " + w);
            counts.push_back(v);
            sum += v;
            // Half of INT_MAX leaves room for the cast to int below and for the extra element 0
            // that AllocateLayers adds.
            if (sum > INT_MAX / 2)
                throw BlockFailure("too many layers");
        }
        if (counts.empty())
            throw BlockFailure("no layers");
        // From "layers = 2 3 1" come HorizonCount 3, LayersPerHorizon {6, 2, 3, 1} with the total
        // in element 0, and the return value 6.
        HorizonCount = static_cast<int>(counts.size());
        LayersPerHorizon.assign(counts.size() + 1, 0);
        for (std::size_t h = 0; h < counts.size(); ++h)
            LayersPerHorizon[h + 1] = counts[h];
        LayersPerHorizon[0] = static_cast<int>(sum);
        return static_cast<int>(sum);
    }

    // One number per horizon; a short list repeats its last number.
    const char* p = value.c_str();
    const char* end = p + value.size();
    // Kept across the horizons, which is what repeats the last number. With the layer counts 2 3
    // 1, "1e-5 1e-6" gives layers 1 and 2 the value 1e-5 and layers 3 to 6 the value 1e-6. Numbers
    // beyond the last horizon are not looked at.
    double current = 0;
    bool haveNumber = false;
    int layer = 0;
    for (int h = 1; h <= horizonCount; ++h)
    {
        while (p < end && IsBlank(*p))
            ++p;
        if (p < end)
        {
            const char* stop = p;
            while (stop < end && !IsBlank(*stop))
                ++stop;
            if (!ParseWholeNumber(std::string_view(p, static_cast<std::size_t>(stop - p)), current))
                throw BlockFailure(key + ": \"" + std::string(p, stop) + "\" is not a number");
            p = stop;
            // Separates a short list, which is allowed, from an empty one, which fails below.
            haveNumber = true;
        }
        else if (!haveNumber)
            throw BlockFailure(key + ": no value");
        // The layer number runs on through the horizons, so the array needs one element more than
        // the sum of the counts.
        for (int j = 0; j < LayersPerHorizon[static_cast<std::size_t>(h)]; ++j)
            (*array)[static_cast<std::size_t>(++layer)] = current;
    }
    (*array)[0] = (*array)[1];
    // At least 1, since each horizon has at least one layer, so callers can take 0 as "key
    // absent".
    return layer;
}

// An absent key returns false and leaves value untouched, so callers set their default beforehand.
// A key whose word is not a number throws.
bool SoilEntry::ReadSingleValue(const std::string& text, const std::string& key, double& value)
{
    const std::size_t pos = FindKey(text, key, false);
    if (pos == std::string::npos)
        return false;
    const std::string v = ValueText(text, pos);
    std::size_t p = 0;
    const std::string word = NextWord(v, p);
    if (!ParseWholeNumber(word, value))
        throw BlockFailure(key + ": \"" + word + "\" is not a number");
    return true;
}

bool SoilEntry::ReadGrainSizeDist(const std::string& text)
{
    const std::size_t pos = FindKey(text, "GrainSizeDist", false);
    if (pos == std::string::npos)
        return false;
    const std::string v = ValueText(text, pos);
    std::size_t at = 0;
    // The position moves on from word to word, so one pass fills the array in the order of the
    // text; too few words or an unreadable one throws.
    for (double& fraction : GrainSizeDist)
        if (!ParseWholeNumber(NextWord(v, at), fraction))
            throw BlockFailure("GrainSizeDist: seven fractions needed");
    return true;
}

// --- entries ------------------------------------------------------------------------------------

void SoilEntry::AllocateLayers(int n)
{
    // Sizes the per-layer arrays and must run before values are read into them, because
    // ReadHorizonList writes by index and ReadHorizonListOr takes the size from the array.
    LayerCount = n;
    // Layers count from 1, so n layers need n + 1 elements.
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    for (std::vector<double>* a :
         {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha, &Par_tau})
        a->assign(size, 0.0);
    // A factor of 1 leaves ksat unchanged in ApplyKsatRecession, whatever the depth.
    k_recession.assign(size, 1.0);
    DryHeatCapacity.assign(size, -1.0);
    DryDensity.assign(size, -1.0);
    DryThermalConduct.assign(size, -1.0);
}

// Needs LayerCount and the layers' theta_sat, theta_res, alpha, Par_n, Par_m and Par_tau. It does
// not use ksat, which may therefore still change afterwards.
void SoilEntry::BuildAllTables()
{
    // Equal lengths let BuildHydraulicTables build the look-up index for the conductivity as well,
    // and the full grid length lets it use the fixed suction grid.
    ConductivityTableLength = kGridLength;
    SuctionTableLength = kGridLength;
    const std::size_t layers = static_cast<std::size_t>(LayerCount) + 1;
    ThetaForConductivity.assign(layers, {});
    RelativeConductivityTable.assign(layers, {});
    ThetaForSuction.assign(layers, {});
    SuctionGrid.assign(layers, {});
    // The head tables only get their size and zeros here; BuildHeadTables computes their contents.
    const std::vector<double> head(static_cast<std::size_t>(HeadTableLength) + 1, 0.0);
    SaturationByHead.assign(layers, head);
    CapacityByHead.assign(layers, head);
    HeadShiftTable.assign(layers, head);
    // Element 0 gets tables too, so its parameters must be filled: ReadHorizonList copies layer 1
    // into it and ReadRowVanGenuchten starts its loop at 0.
    for (int l = 0; l <= LayerCount; ++l)
        BuildHydraulicTables(l);
}

void SoilEntry::ReadBlock(DiagnosticsLog* log, const std::string& text)
{
    // ReadSoilTable also sends lines here that merely contain "method" or '{', so the definition
    // has to be confirmed first.
    if (text.find("MultipleHorizons") == std::string::npos)
        Fail(log, errc::SoilBlockUnreadable, "soil table definition method unknown " + text);
    Method = 0;
    const std::size_t brace = text.find('{');
    // The keys are searched only from the brace on, which keeps the code and the name in front of
    // it out of the search. Without a brace the body is empty and the block fails at its layers.
    const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
    // The helpers report trouble by throwing a text without context; the handler adds the soil
    // code, the name and the block, and turns it into a single kind of failure.
    try
    {
        std::istringstream head(text);
        if (!(head >> Code >> Name))
            throw BlockFailure("code and name");
        ReadBlockValues(log, body);
    }
    catch (const std::exception& e)
    {
        // The key and the word, so that the user need not search the block.
        Fail(log, errc::SoilBlockUnreadable,
             "Soil table code " + std::to_string(Code) + (Name.empty() ? "" : " (" + Name + ")") +
                 ": some values could not be read (" + e.what() + ")\n" + body);
    }
}

// The order matters. The horizons size the arrays, the thickness is scaled before depths are
// derived from it, and Par_m may be computed from Par_n. The ranges are checked before the tables
// are built from the values, and the recession comes last because it needs the scaled thickness,
// k_recession and MaxInterflowDepth; ksat is thus checked as read.
void SoilEntry::ReadBlockValues(DiagnosticsLog* log, const std::string& text)
{
    const int n = ReadBlockHorizons(text);
    ReadBlockThickness(log, text, n);
    if (ReadGrainSizeDist(text))
        CheckGrainSizes(log, text);
    ReadBlockSoilValues(text);
    ReadBlockTopmodelValues(text);
    CheckSoilHydraulicRanges(log, *this);
    CheckSoilLayerRanges(log, *this);
    BuildAllTables();
    ApplyKsatRecession();
}

int SoilEntry::ReadBlockHorizons(const std::string& text)
{
    // Zero layer counts are known yet; the literal 0 passed on the next line selects the counting
    // mode of ReadHorizonList.
    HorizonCount = 0;
    const int n = ReadHorizonList(text, "layers", nullptr, 0);
    if (n < 1)
        throw BlockFailure("layers");
    AllocateLayers(n);
    // These keys are mandatory. Par_m, Par_tau and the other lists have fallbacks and are read
    // later.
    for (auto [key, array] : {std::pair{"ksat", &ksat}, std::pair{"theta_sat", &theta_sat},
                              std::pair{"theta_res", &theta_res}, std::pair{"alpha", &alpha},
                              std::pair{"Par_n", &Par_n}, std::pair{"thickness", &thickness}})
        if (ReadHorizonList(text, key, array, HorizonCount) == 0)
            throw BlockFailure(std::string(key) + " missing");
    return n;
}

void SoilEntry::ReadBlockThickness(DiagnosticsLog* log, const std::string& text, int n)
{
    // The default is the top layer's thickness before scaling. With 0.1 m and a ThicknessScaling
    // of 2 it stays 0.1 while the layer becomes 0.2.
    EvapMaxDepth = thickness[1];
    ReadSingleValue(text, "EvapMaxDepth", EvapMaxDepth);
    ThicknessScaling = 1;
    ReadSingleValue(text, "ThicknessScaling", ThicknessScaling);
    if (ThicknessScaling != 1 && log)
        *log << "INFO: Soil layers for soil type " << Code << " will be scaled by a factor of "
             << ThicknessScaling << kEndEntry;
    TotalThickness = 0;
    // Element 0 is scaled with the rest, to remain a copy of layer 1, but is kept out of the
    // total.
    for (int l = 0; l <= n; ++l)
    {
        thickness[static_cast<std::size_t>(l)] *= ThicknessScaling;
        if (l >= 1)
            TotalThickness += thickness[static_cast<std::size_t>(l)];
    }
}

void SoilEntry::CheckGrainSizes(DiagnosticsLog* log, const std::string& text) const
{
    const char* problem = nullptr;
    double sum = 0;
    bool negative = false;
    for (double f : GrainSizeDist)
    {
        sum += f;
        negative = negative || f < 0;
    }
    // Only the first problem found is reported, sand before the others. The negated comparisons
    // here and for the sum also catch not-a-number. The sum may be off by 1e-4: 0.99995 passes,
    // 0.9995 does not.
    if (!(GrainSizeDist[0] > 0))
        problem = "Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
    else if (negative)
        problem = "Grainsize distribution: all grain size fractions must be >= 0 (sand must "
                  "be >0)\nsoil type: ";
    else if (!(std::fabs(sum - 1.0) <= 1e-4))
        problem = "Grainsize distribution: sum of all fractions (sand, silt, clay, "
                  "stones1..4) must be 1.0\n soil type: ";
    if (problem)
    {
        if (log)
            *log << "FATAL: " << problem << Code << "\n" << text << kEndEntry;
        // Thrown with or without a log; ReadBlock catches it and fails the block with the soil
        // code.
        throw BlockFailure("grain sizes");
    }
}

void SoilEntry::ReadHorizonListOr(const std::string& text, const char* key,
                                  std::vector<double>& array, double fallback)
{
    // Only an absent key takes the fallback, for element 0 as well; a key without a value still
    // throws in ReadHorizonList.
    if (ReadHorizonList(text, key, &array, HorizonCount) == 0)
        array.assign(array.size(), fallback);
}

void SoilEntry::ReadSingleValueOr(const std::string& text, const char* key, double& value,
                                  double fallback)
{
    // Must come first, because ReadSingleValue leaves value as it is when the key is absent.
    value = fallback;
    ReadSingleValue(text, key, value);
}

void SoilEntry::ReadBlockSoilValues(const std::string& text)
{
    for (int k = 0; k <= 10; ++k)
    {
        char key[16];
        // The precision gives at least two digits, so the keys run from SU_PAR00 to SU_PAR10.
        std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
        SU_PAR[static_cast<std::size_t>(k)] = 0;
        ReadSingleValue(text, key, SU_PAR[static_cast<std::size_t>(k)]);
    }
    ReadHorizonListOr(text, "Par_tau", Par_tau, 0.5);
    ReadHorizonListOr(text, "k_recession", k_recession, 1);
    // The default is in mm per hour like a given value and passes through the same division at the
    // end: 1000 becomes about 2.78e-4 m per second.
    ReadSingleValueOr(text, "PMacroThresh", PMacroThresh, 1000);
    ReadSingleValueOr(text, "MacroCapacity", MacroCapacity, 0);
    ReadSingleValueOr(text, "CapacityRedu", CapacityRedu, 1);
    ReadSingleValueOr(text, "MacroDepth", MacroDepth, 1);
    ReadHorizonListOr(text, "DryHeatCapacity", DryHeatCapacity, -1);
    ReadHorizonListOr(text, "DryDensity", DryDensity, -1);
    ReadHorizonListOr(text, "DryThermalConduct", DryThermalConduct, -1);
    // The logarithm follows KMinFrozenSoil only when the key is given; 0 or less has no finite
    // logarithm and takes the fixed value instead. Without the key both members keep what they
    // had.
    if (ReadSingleValue(text, "KMinFrozenSoil", KMinFrozenSoil))
        LnKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    // Given in mm per hour, kept in m per second.
    PMacroThresh /= 3600000;
    MacroCapacity /= 3600000;
}

void SoilEntry::ReadBlockTopmodelValues(const std::string& text)
{
    ReadSingleValueOr(text, "maxratio", maxratio, 1000);
    ReadSingleValueOr(text, "FCap", FCap, 25);
    ReadSingleValueOr(text, "mSB", mSB, 35);
    ReadSingleValueOr(text, "ksat_topmodel", ksat_topmodel, 0.00001);
    ReadSingleValueOr(text, "suction", suction, 300);
    // Computed once both values are known; the defaults give (35 - 25) * 0.01 = 0.1.
    CapacityDiff = (mSB - FCap) * 0.01;

    // Without the key each layer gets m = 1 - 1/n, so n = 2 gives 0.5. The ranges are checked only
    // later, so n can still be 0 here, and the test avoids that division.
    if (ReadHorizonList(text, "Par_m", &Par_m, HorizonCount) == 0)
        for (std::size_t l = 0; l < Par_m.size(); ++l)
            Par_m[l] = Par_n[l] == 0 ? 0 : 1 - 1 / Par_n[l];
    ReadSingleValueOr(text, "MaxInterflowDepth", MaxInterflowDepth, 2);
}

// Reduces ksat by k_recession to the power of the depth of the layer's centre below the top of its
// own horizon, so the decline starts afresh in each horizon. The depth below the surface runs
// alongside and only decides where to stop. Calling it twice would reduce ksat twice.
void SoilEntry::ApplyKsatRecession()
{
    double surfaceDepth = 0; // centre of the layer below the soil surface, m
    int layer = 0;
    for (int h = 1; h <= HorizonCount; ++h)
    {
        double horizonDepth = 0; // centre of the layer below the top of its horizon, m
        for (int j = 1; j <= LayersPerHorizon[static_cast<std::size_t>(h)]; ++j)
        {
            ++layer;
            const std::size_t l = static_cast<std::size_t>(layer);
            // The distance between neighbouring centres is half of each layer. For thicknesses 0.1
            // and 0.1 in one horizon and 0.2 in the next, the centres lie 0.05, 0.15 and 0.3 m
            // below the surface, and 0.05, 0.15 and 0.1 m below their horizon tops.
            const double step =
                layer == 1 ? thickness[1] / 2 : (thickness[l - 1] + thickness[l]) / 2;
            surfaceDepth = layer == 1 ? step : surfaceDepth + step;
            horizonDepth = j == 1 ? thickness[l] / 2 : horizonDepth + step;
            // Depth grows with each layer, so the deeper ones lie beyond the limit too and keep
            // ksat as read.
            if (surfaceDepth > MaxInterflowDepth)
                return;
            ksat[l] *= std::pow(k_recession[l], horizonDepth);
        }
    }
}

// The words of a one-line row by their position (from 1). A missing or unreadable one fails the
// row with code 30, naming the entry's code as it stands then.
class SoilRowColumns
{
  public:
    // The row and the code are held by reference and must outlive the object. The reference to the
    // code lets a failure show the value that column 1 has put there in the meantime.
    SoilRowColumns(DiagnosticsLog* log, const std::string& row, const int& code)
        : log_(log), row_(row), code_(code), words_(Words(row))
    {
    }
    std::size_t Count() const { return words_.size(); }
    // Does no bounds check: position must lie in 1..Count(), which ReadRowTopmodel tests before it
    // asks for the name.
    const std::string& Word(std::size_t position) const { return words_[position - 1]; }
    void Number(std::size_t position, double& value) const
    {
        if (position > words_.size() || !ParseDouble(words_[position - 1], value))
            Fail();
    }
    void Integer(std::size_t position, int& value) const
    {
        if (position > words_.size() || !ParseInt(words_[position - 1], value))
            Fail();
    }
    [[noreturn]] void Fail() const
    {
        ::Fail(log_, errc::SoilRowUnreadable,
               "soil table code " + std::to_string(code_) + ": some values could not be read\n" +
                   row_);
    }

  private:
    DiagnosticsLog* log_;
    const std::string& row_;
    const int& code_;
    const std::vector<std::string> words_;
};

// Reads the first six columns in each case and stops there unless variant is 2; then no layers are
// allocated and no tables built. For variant 2 the layer parameters follow, then their checks, the
// tables, and last the thickness and ksat profile, which the tables do not depend on.
void SoilEntry::ReadLegacyRow(DiagnosticsLog* log, const std::string& row, int variant)
{
    const SoilRowColumns columns(log, row, Code);
    ReadRowTopmodel(columns);
    if (variant != 2)
        return;
    ReadRowVanGenuchten(log, columns);
    double t = 0;
    columns.Number(13, t);
    thickness[0] = t;
    columns.Number(14, maxratio);
    columns.Number(15, KsatRecessionBase);

    CheckSoilHydraulicRanges(log, *this);
    CheckSoilRowRanges(log, *this, t);
    BuildAllTables();
    // SetRowLayerProfile gives layer 2 the thickness t - 0.05, so this minimum keeps it at 0.05 m
    // or more.
    if (t < 0.1)
    {
        if (log)
            *log << "FATAL: \nerror soil type " << Code << ":\nthickness of single layers (here "
                 << t
                 << " m)\nhas to be at minimum twice as thick as the\nthickness of the top "
                    "layer (here "
                 << 0.05 << " m)" << kEndEntry;
        columns.Fail();
    }
    SetRowLayerProfile(t);
    // Only now do the layers have a thickness and a ksat; AllocateLayers left them at 0, which the
    // check would refuse.
    CheckSoilLayerRanges(log, *this);
}

void SoilEntry::ReadRowTopmodel(const SoilRowColumns& columns)
{
    // Read first, so that failures in later columns name the soil's own code and not its position
    // in the table.
    columns.Integer(1, Code);
    if (columns.Count() < 2)
        columns.Fail();
    Name = columns.Word(2);
    columns.Number(3, FCap);
    columns.Number(4, mSB);
    columns.Number(5, ksat_topmodel);
    columns.Number(6, suction);
    CapacityDiff = (mSB - FCap) * 0.01;
}

void SoilEntry::ReadRowVanGenuchten(DiagnosticsLog* log, const SoilRowColumns& columns)
{
    columns.Integer(7, Method);
    if (Method != 1)
    {
        if (log)
            *log << "FATAL: error reading soil parameters for soil type " << Code
                 << ": only old method 1 (van-Genuchten Parameter) is supported in Talvo newer "
                    "than 6.4.\n"
                 << "Use the new soil type table format instead." << kEndEntry;
        columns.Fail();
    }
    double ts = 0, tr = 0, a = 0, n = 0;
    int layers = 0;
    columns.Number(8, ts);
    columns.Number(9, tr);
    columns.Number(10, a);
    columns.Number(11, n);
    columns.Integer(12, layers);
    // Layers 1 and 2 are always written below.
    if (layers < 2)
    {
        if (log)
            *log << "FATAL: soil type " << Code << ": a one-line row needs at least 2 layers (here "
                 << layers << ")" << kEndEntry;
        columns.Fail();
    }
    // Sizes the arrays before the loop fills them; a row has one set of parameters, which goes to
    // each layer and to element 0.
    AllocateLayers(layers);
    for (int l = 0; l <= layers; ++l)
    {
        const std::size_t i = static_cast<std::size_t>(l);
        theta_sat[i] = ts;
        theta_res[i] = tr;
        alpha[i] = a;
        Par_n[i] = n;
        // n = 1.5 gives m = 1/3. The range of n is checked afterwards in ReadLegacyRow, before the
        // tables use m.
        Par_m[i] = 1 - 1 / n;
        Par_tau[i] = 0.5;
    }
}

void SoilEntry::SetRowLayerProfile(double t)
{
    // A 5 cm top layer, then layers of thickness t; ksat falls with the depth of the layer's
    // centre down to 2 m and stays constant below.
    const int layers = LayerCount;
    const double k0 = ksat_topmodel;
    const double base = KsatRecessionBase;
    thickness[1] = 0.05;
    // Layers 1 and 2 together are t thick, so the bottom of layer l lies at (l - 1) t from layer 2
    // on.
    thickness[2] = t - 0.05;
    for (int l = 3; l <= layers; ++l)
        thickness[static_cast<std::size_t>(l)] = t;
    ksat[0] = k0;
    // The centre of the 5 cm top layer is at 0.025 m.
    ksat[1] = k0 * std::pow(base, 0.025);
    ksat[2] = k0 * std::pow(base, 0.05 + 0.5 * (thickness[2] - 0.05));
    for (int l = 3; l <= layers; ++l)
    {
        const std::size_t i = static_cast<std::size_t>(l);
        // Layer 3 reaches from t to 2 t, so its centre is at 1.5 t.
        const double z = (l - 1.5) * t;
        // Below 2 m the value of the layer above is copied, which needs the loop to run downwards.
        // With t = 0.5, layer 5 at 1.75 m is still computed and layer 6 at 2.25 m takes over its
        // value.
        ksat[i] = z <= 2 ? k0 * std::pow(base, z) : ksat[i - 1];
    }
}

// --- the table ---------------------------------------------------------------------------------

void CheckSoilBlockKeys(DiagnosticsLog* log, std::FILE* stream, long start,
                        const std::string& block, const std::string& where)
{
    const std::size_t brace = block.find('{');
    if (brace == std::string::npos)
        return; // no keys: ReadBlock names the block
    // The words before the brace are the code and the name and serve only to label messages; "?"
    // stands in when there are none.
    const std::vector<std::string> head = Words(block.substr(0, brace));
    std::string name = head.empty() ? std::string("?") : head[0];
    if (head.size() >= 2)
        name += " (" + head[1] + ")";
    CheckBlockKeys(log, stream, start, block, brace + 1, where + name,
                   "a block of MultipleHorizons", SoilBlockKeys());
}

// Returns the entries at 1..count in file order, the positions that CheckSoilGrid later writes
// into the grid. A line that looks like a block is joined with the following ones up to its '}'
// and goes to ReadBlock, another is taken as a one-line row. Each entry is then compared with the
// earlier ones before the next is read.
std::vector<SoilEntry> ReadSoilTable(modelobject& config, std::FILE* stream, int variant)
{
    const std::string section = "[soil_table]";
    config.FindSection(section, true);
    int count = 0;
    std::string word;
    // The stream is tested first because reading the number needs it.
    if (!stream || !ReadNumberWord(stream, count, word))
        Fail(config.Log(), errc::ControlFileEntry,
             "error in control file, [soil_table]; number of soil types not found!" +
                 (word.empty() ? std::string() : ControlFileScanner::BadNumberAt(stream, word)));
    const std::string& file = config.ControlFileName();
    CheckValue(config.Log(), LinePlace(file, stream, std::ftell(stream) - 1) + ", [soil_table]",
               ValueRangeOf("[soil_table]", "line 1"), count);
    std::string line;
    ReadLine(stream, line); // the rest of the count's line is a comment

    std::vector<SoilEntry> table;
    // A negative count would turn into a huge size in the cast, hence the 0.
    table.reserve(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
    // Element 0 carries the count in its Code, so the loops over the soils start at 1; otherwise a
    // soil whose code equals the count would look like a duplicate.
    table.emplace_back(count);
    DiagnosticsLog* log = config.Log();
    for (int i = 1; i <= count; ++i)
    {
        auto missing = [&]()
        { config.ReportControlFileError(section, "soil type " + std::to_string(i) + " "); };
        // The position serves as a provisional code until the row or block supplies its own.
        table.emplace_back(i);
        SoilEntry& entry = table.back();
        // Taken before the line is read, so that messages can point at the first line of the
        // entry.
        const long start = std::ftell(stream);
        if (!ReadLine(stream, line))
            missing();
        if (line.find("MultipleHorizons") != std::string::npos ||
            line.find("method") != std::string::npos || line.find('{') != std::string::npos)
        {
            std::string block = line;
            // A block on a single line already holds its '}' and reads nothing more; text after
            // the '}' on its line stays part of the block.
            while (block.find('}') == std::string::npos)
            {
                if (!ReadLine(stream, line))
                    missing();
                block += line;
            }
            CheckSoilBlockKeys(log, stream, start, block, "[soil_table], soil type ");
            CheckBlockNumbers(log, "[soil_table]", "soil type", "horizon", file,
                              ControlFileScanner::PlaceOf(stream, start).line, block);
            entry.ReadBlock(log, block);
        }
        else
        {
            CheckRowWords(log, "[soil_table]", file,
                          ControlFileScanner::PlaceOf(stream, start).line, line);
            entry.ReadLegacyRow(log, line, variant);
        }

        const SoilEntry& before = table[static_cast<std::size_t>(i - 1)];
        // Comparing with the predecessor is enough, as equal neighbours make the whole table
        // equal. Entry 1 is exempt because element 0 is no soil.
        if (i >= 2 && entry.LayerCount != before.LayerCount)
            Fail(
                log, errc::SoilRowUnreadable,
                "the numbers of soil layers has to be equal for all soil types\n(here: soil type " +
                    std::to_string(entry.Code) + ": " + std::to_string(entry.LayerCount) +
                    " layers, but soil type " + std::to_string(before.Code) + ": " +
                    std::to_string(before.LayerCount) + " layers)\n\n");
        // A code given twice: the later entry would replace the earlier without a word.
        for (int k = 1; k < i; ++k)
            if (table[static_cast<std::size_t>(k)].Code == entry.Code)
                Fail(log, errc::SoilBlockUnreadable,
                     "[soil_table]: the soil code " + std::to_string(entry.Code) +
                         " is given twice, by entry " + std::to_string(k) + " (" +
                         table[static_cast<std::size_t>(k)].Name + ") and entry " +
                         std::to_string(i) + " (" + entry.Name + ")");
    }
    return table;
}

void CheckSoilGrid(modelobject& config, int entry, const std::vector<SoilEntry>& table)
{
    // Sized like the table, so the index of a code is the position of its entry and a replaced
    // cell value can index the table directly. Element 0 stays unused.
    std::vector<int> codes(table.size(), 0);
    for (std::size_t i = 1; i < table.size(); ++i)
        codes[i] = table[i].Code;
    // onlyPositive keeps its default of false, so a checked cell of 0 is refused unless 0 is a
    // soil code.
    CodeGridCheck check;
    check.checkingText = "1.: checking soil type codes";
    check.replacingText = "2.:replacing soil type codes ";
    check.missingBefore = "soil type ";
    check.missingAfter = ")\nis not present in the control file \n";
    check.missingCode = errc::SoilCodeMissing;
    CheckAndReplaceCodes(config, entry, codes, check);
}
