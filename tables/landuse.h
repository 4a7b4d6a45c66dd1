#pragma once
// LanduseEntry: one row of the land-use table "[landuse_table]".
//
// A land use has a code and a name, the method by which its vegetation parameters vary through
// the year, the days of the year at which they are given (fix points) and the values per fix
// point (or, for one-line rows, per month), and the constants of dynamic phenology, soil tillage,
// surface roughness and frozen soil. The configuration owns the table as count + 1 entries in
// control-file order (ReadLanduseTable, landuse_read.cpp): entries 1..count are land uses, entry
// 0 holds the table-wide values (its code is the count). After the land-use code check every
// valid cell of "landuse" (or of a land-use layer grid) holds the position of its entry.
//
// Methods: 1 one-line row with monthly resistances, 2 "VariableDayCount", 3 "DynamicPhenology_1",
// 4 "DynamicPhenology_2", 5 "DynamicPhenology_3", 6 "DynamicPhenology_4".
//
// Fix-point arrays have FixPointCount + 1 elements; element 0 repeats the last one (for JulDays
// and SoilTillage: the last day minus 366), so interpolation across the turn of the year needs no
// special case. The monthly resistances of one-line rows have 14 elements: months 1..12, element
// 0 = December of the year before, element 13 = January of the next.
//
// Concurrency: after set-up an entry is read from the parallel cell loops of several sub-models
// at once. The queries (landuse_query.cpp) are const and keep what they work out (February length,
// altitude-shifted fix-point days) in their own locals; they allocate nothing. The only writes
// after set-up (SetStartPhase, SetDefaultPhenoStart) are made outside parallel loops.

#include "core/grid.h"

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;
class LanduseBlockKeys; // the keys of one block (landuse_read.cpp)
class LegacyRowColumns; // the words of one one-line row (landuse_read.cpp)

class LanduseEntry
{
  public:
    // Defaults of block keys that are absent. One-line rows carry none of these keys and get
    // the same defaults (rs_interception for every month, elements 0..13), so that no query reads
    // an unset value; rs_evaporation of one-line rows follows their rsc.
    static constexpr double kDefaultRsInterception = 20; // s/m
    static constexpr double kDefaultRsEvaporation = 200; // s/m (blocks only)
    static constexpr double kDefaultStemDiameter = 0.01; // m, every fix point
    static constexpr double kDefaultResidueCover = 0.01; // fraction, every fix point
    static constexpr double kDefaultNFactor = -9999.9;   // not given, every fix point
    // Surface-roughness coefficients 1..3 (element 0 unused), for both coefficient sets.
    static constexpr double kDefaultRoughCoeff[4] = {0, 0.0198, 0.712, 0.142};
    // The single tillage day of an entry without soil tillage (count 0).
    static constexpr int kNoTillage = -9999;

    LanduseEntry() = default;
    explicit LanduseEntry(int code) : Code(code) {}

    // --- reading (landuse_read.cpp) ------------------------------------------------------------
    // Both fail with code 29 after the FATAL entries of the table reader.
    // One-line row (method 1). variant 2 (the configuration's, always) reads RootDist and
    // HReduDry after the root depths.
    void ReadLegacyRow(DiagnosticsLog& log, const std::string& line, int variant);
    // A block "code name method = <word> { key = value; ... }" of methods 2..6.
    void ReadBlock(DiagnosticsLog& log, const std::string& block, const std::string& methodWord);

    // --- fixed values ------------------------------------------------------------------------
    const std::string& GetName() const { return Name; }
    int GetCode() const { return Code; }
    void SetCode(int code) { Code = code; }
    int GetMethod() const { return Method; }
    int GetFixPointCount() const { return FixPointCount; }
    const std::vector<int>& GetJulDays() const { return JulDays; }
    // Element i, -1 outside 0..FixPointCount.
    int GetJulDay(int i) const;
    const std::vector<double>& GetAltDep() const { return AltDep; }
    // The fix-point values of LAI and VCF as read (0..FixPointCount; element 0 repeats the last).
    const std::vector<double>& GetLAIValues() const { return LAI; }
    const std::vector<double>& GetVCFValues() const { return VCF; }
    // Element i, 0 outside 0..FixPointCount.
    double GetAltDepAt(int i) const;
    const std::vector<double>& GetForcingThreshold() const { return ForcingThreshold; }
    // Element i, -1 outside 0..FixPointCount or when the method is not 5.
    double GetForcingThresholdAt(int i) const;

    // Bits of the per-step parameter grids computed from this entry: 128 Z0, 64 RootDepth,
    // 32 VCF, 16 LAI, 8 rs_interception, 4 rsc, 2 rs_evaporation, 1 Albedo.
    int GetUseInternalParameters() const { return useInternalParameters; }
    const std::string& GetUseInternalParametersText() const { return useInternalParametersText; }
    void SetUseInternalParameters(int bits) { useInternalParameters = bits; }
    int TestUseInternalParameters(int mask) const { return mask & useInternalParameters; }

    int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void SetJDVegetationResetForBalance(int day) { JDVegetationResetForBalance = day; }
    int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void SetJDVegetationWriteForBalance(int day) { JDVegetationWriteForBalance = day; }
    int GetDefaultPhenoStart() const { return DefaultPhenoStart; }
    void SetDefaultPhenoStart(int day) { DefaultPhenoStart = day; }
    int GetDynamicFixPoint() const { return DynamicFixPoint; }
    bool GetStartPhase() const { return StartPhase; }
    void SetStartPhase(bool flag) { StartPhase = flag; }

    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetETPHamonFactor() const { return ETPHamonFactor; }
    double GetIntercepCap() const { return IntercepCap; }
    // Whether the entry gives "IntercepCap" (else GetIntercepCap is -1).
    bool IntercepCapGiven() const { return intercepCapGiven_; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen; }

    // Dynamic-phenology constants.
    double GetFStar() const { return FStar; }
    int GetJDReset_TStart() const { return JDReset_TStart; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
    double GetDP1_T_Bf() const { return DP1_T_Bf; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
    double GetDP2_T_Bc() const { return DP2_T_Bc; }
    double GetDP2_T_Bf() const { return DP2_T_Bf; }
    double GetDP2_Par_a() const { return DP2_Par_a; }
    double GetDP2_Par_b() const { return DP2_Par_b; }
    double GetDP2_Offset_1() const { return DP2_Offset_1; }
    double GetDP2_Offset_2() const { return DP2_Offset_2; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
    double GetDP4_T0() const { return DP4_T0; }
    double GetDP4_T1() const { return DP4_T1; }
    double GetDP4_Par_a() const { return DP4_Par_a; }
    double GetDP4_Par_b() const { return DP4_Par_b; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
    int GetDP4_t_xs1() const { return DP4_t_xs1; }
    int GetDP4_SPSLF() const { return DP4_SPSLF; }
    int GetMaxStartJDforDP1() const { return maxStartJDforDP1; }

    // Soil tillage: the count and the days (elements 1..count, element 0 = last - 366; a single
    // element -9999 when there are none). The array is owned by the entry.
    void GetSoilTillage(int& count, const int*& days) const
    {
        count = SoilTillageCount;
        days = SoilTillage.data();
    }
    // Surface routing: 1 conserving, 2 nonconserving, 3 other cultivation.
    int GetSRCultivation() const { return SR_cultivation; }
    double GetSRCropDistX() const { return SR_CropDistX; }
    double GetSRCropDistY() const { return SR_CropDistY; }
    double GetSRKST() const { return SR_K_ST; }
    double GetSRCWR() const { return SR_C_WR; }
    void GetSRRoughCoeff1(double& c1, double& c2, double& c3) const;
    void GetSRRoughCoeff2(double& c1, double& c2, double& c3) const;
    double GetNfFreezing() const { return nf_freezing; }
    double GetNfThawing() const { return nf_thawing; }

    // Per-cell state of dynamic phenology, owned by the land-use parameter grids and set once on
    // entries of methods 3..6. Indexed [layer][row][column] (MultipleStartTimes with a level as
    // well: 0 the forcing value, 1..FixPointCount the cell's fix-point days).
    void SetMultipleStartTimes(Stack* stacks, int maxFixPoints)
    {
        MultipleStartTimes = stacks;
        MaxFixPoints = maxFixPoints;
    }
    void SetPhenoStart(Grid* grids) { Pheno_start = grids; }
    void SetFStarForcingThreshold(Grid* grids) { FStar_ForcingThreshold = grids; }
    void SetSumOfForcingUnits(Grid* grids) { SumOfForcingUnits = grids; }

    // --- parameters by date (landuse_query.cpp) ----------------------------------------------
    // Date forms take (log, day, month, year, layer, altitude, row, column); day forms (log, day
    // of year, layer, row, column, altitude), the resistances also the February length of the
    // date's year. Altitude in m a.s.l.; layer 1.. (1 for a single layer); row and column
    // matter only for the per-cell state of dynamic phenology.
    // Codes: 150 day of year outside 0..366 (date forms), 152 an altitude-shifted fix-point day
    // outside -1..366 (logged), 153 a day of year that is no day of a month and 154 a month
    // outside 1..12 (monthly path of one-line rows).

    // Day of the year of a date and, in febDays, the February length of its year (Gregorian).
    // A month below 2 adds nothing, one above 12 adds January to November. Code 150.
    static int DayOfYear(int day, int month, int year, int& febDays);

    // The fix-point interval holding day of year d for a cell: shifted fix-point days of the
    // cell's altitude and dynamic start day cellStart (-1 unknown). end is the index of the fix
    // point that ends the interval (1..FixPointCount + 1; FixPointCount + 1: after the last),
    // before and at the shifted days of fix points end - 1 and end (at only when end is a fix
    // point). Code 152 (logged).
    struct FixPointInterval
    {
        int end;
        int before;
        int at;
    };
    FixPointInterval CorrectFixPoint(DiagnosticsLog& log, int d, int cellStart,
                                     double altitude) const;

#define TALVO_LANDUSE_QUERY(Name)                                                                  \
    double Get##Name(DiagnosticsLog& log, int day, int month, int year, int layer,                 \
                     double altitude, int row, int col) const;                                     \
    double Get##Name##ByDay(DiagnosticsLog& log, int d, int layer, int row, int col,               \
                            double altitude) const;
#define TALVO_LANDUSE_RESISTANCE(Name)                                                             \
    double Get##Name(DiagnosticsLog& log, int day, int month, int year, int layer,                 \
                     double altitude, int row, int col) const;                                     \
    double Get##Name##ByDay(DiagnosticsLog& log, int d, int febDays, int layer, int row, int col,  \
                            double altitude) const;
    TALVO_LANDUSE_RESISTANCE(Rsc)
    TALVO_LANDUSE_RESISTANCE(RsInterception)
    TALVO_LANDUSE_RESISTANCE(RsEvaporation)
    TALVO_LANDUSE_QUERY(Z0)
    TALVO_LANDUSE_QUERY(LAI)
    TALVO_LANDUSE_QUERY(VCF)
    TALVO_LANDUSE_QUERY(RootDepth)
    TALVO_LANDUSE_QUERY(Albedo)
    TALVO_LANDUSE_QUERY(SRStemDiameter)
    TALVO_LANDUSE_QUERY(SRResidCovrg)
    // The vegetation period of the balance: d on the day it starts (ends), -1 on other days, 0
    // when the entry has none.
    TALVO_LANDUSE_QUERY(VegetationStartForBalance)
    TALVO_LANDUSE_QUERY(VegetationEndForBalance)
#undef TALVO_LANDUSE_QUERY
#undef TALVO_LANDUSE_RESISTANCE

    // Frozen-soil n-factor on the unshifted fix-point days.
    double GetNFactor(DiagnosticsLog& log, int day, int month, int year) const;
    double GetNFactorByDay(DiagnosticsLog& log, int d) const;

  private:
    // Which methods hold the value before the dynamic fix point until the dynamic day is reached.
    enum class Held
    {
        Methods34,
        Methods346
    };
    // The value of fix-point array v on day d for a cell (all methods but the monthly path).
    double ValueByDay(DiagnosticsLog& log, const std::vector<double>& v, Held held, int d,
                      int layer, int row, int col, double altitude) const;
    // The resistances: the monthly path for method 1, else ValueByDay.
    double ResistanceByDay(DiagnosticsLog& log, const std::vector<double>& v, Held held, int d,
                           int febDays, int layer, int row, int col, double altitude) const;
    // Monthly path of one-line rows: the 14-element array v on a date. Code 154.
    static double MonthlyValue(const std::vector<double>& v, int day, int month, int febDays);
    // The cell's dynamic start day (Pheno_start cut to an integer) or -1.
    int CellStart(int layer, int row, int col) const;
    // The cell's own fix-point days, when the per-cell path applies (methods 5, 6 with the
    // reference), else null.
    const double* CellFixPoints(int layer, int row, int col) const;
    // Per-cell path: index of the fix point that ends d's interval in the cell's days q.
    int CellInterval(const double* q, int d) const;
    // The shifted day of fix point i (1..FixPointCount) for a cell, before the range check.
    int ShiftedDay(int i, int cellStart, double altitude) const;

    // Reading helpers (landuse_read.cpp).
    // The steps of ReadBlock: the method word, code and name (returns the block from its "{"
    // on); the general keys and "JulDays"; the keys of the dynamic phenology (methods 3, 4, 6);
    // the fix-point lists; soil tillage, erosion and frozen-soil keys.
    std::string ReadBlockHead(DiagnosticsLog& log, const std::string& block,
                              const std::string& methodWord);
    void ReadGeneralKeys(const LanduseBlockKeys& keys, const std::string& blockText);
    void ReadPhenologyKeys(const LanduseBlockKeys& keys);
    void ReadFixPointLists(const LanduseBlockKeys& keys, const std::string& blockText);
    void ReadErosionKeys(const LanduseBlockKeys& keys, const std::string& blockText);
    // A fix-point list that may be absent: FixPointCount values, else fallback everywhere.
    void ReadOptionalList(const LanduseBlockKeys& keys, const std::string& blockText,
                          const char* key, std::vector<double>& array, double fallback) const;
    // blockText: the block from its "{" on (for the messages); value: the text of one key.
    [[noreturn]] void FailBlock(DiagnosticsLog& log, const std::string& blockText) const;
    // n numbers into elements 1..n, element 0 = element n; fewer than n readable values fail.
    void ReadValueList(DiagnosticsLog& log, const std::string& blockText, const std::string& value,
                       const char* key, std::vector<double>& array, int n) const;
    // The two integer lists whose length is counted (FixPointCount, SoilTillageCount).
    void ReadJulDays(DiagnosticsLog& log, const std::string& blockText, const std::string& value);
    void ReadSoilTillage(DiagnosticsLog& log, const std::string& blockText,
                         const std::string& value);
    void SetOneLineDefaults();
    // The steps of ReadLegacyRow: the arrays of a one-line row (four fix points, monthly
    // resistances) with the block defaults; code, name and albedo; the twelve monthly resistances
    // (rsc and rs_evaporation alike); the fix-point days and the LAI, Z0, VCF and RootDepth lists.
    void SetOneLineShape();
    void ReadLegacyHead(const LegacyRowColumns& row);
    void ReadLegacyResistances(LegacyRowColumns& row);
    void ReadLegacyFixPoints(LegacyRowColumns& row);

    std::string Name;
    int Code = 0;
    int Method = 0;
    int FixPointCount = 0;
    int MaxFixPoints = 0;
    int StartVegetationPeriodForBalance = 0; // fix-point index; 0 = none
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1; // day of year
    int JDVegetationWriteForBalance = 0; // day of year
    int useInternalParameters = 255;
    std::string useInternalParametersText = "11111111";
    // Per-cell state of dynamic phenology (borrowed, indexed by layer 1..n).
    Stack* MultipleStartTimes = nullptr;
    Grid* Pheno_start = nullptr;
    Grid* FStar_ForcingThreshold = nullptr;
    Grid* SumOfForcingUnits = nullptr;
    int DefaultPhenoStart = 0;
    int DynamicFixPoint = 0; // fix point whose day dynamic phenology finds; -1 none
    std::vector<int> JulDays;
    std::vector<double> rsc;             // s/m
    std::vector<double> rs_interception; // s/m
    std::vector<double> rs_evaporation;  // s/m
    std::vector<double> Albedo;
    std::vector<double> LAI;       // m2/m2
    std::vector<double> Z0;        // m
    std::vector<double> VCF;       // fraction
    std::vector<double> RootDepth; // m
    std::vector<double> AltDep;    // days per m above 400 m
    std::vector<double> ForcingThreshold;
    double RootDist = 0;
    double HReduDry = 0;
    double TReduWet = 0;
    double LimitReduWet = 0;
    double ETPHamonFactor = 1;
    double FStar = 0; // "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0;
    double DP2_T_Bf = 0;
    double DP2_Par_a = 0;
    double DP2_Par_b = 0;
    double DP2_Offset_1 = 0;
    double DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0;
    double DP4_T1 = 0;
    double DP4_Par_a = 0;
    double DP4_Par_b = 0;
    double DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool StartPhase = false;
    double StressFactorDynPhen = 0;
    double IntercepCap = -1; // mm; -1 = not given
    bool intercepCapGiven_ = false;
    std::vector<int> SoilTillage;
    int SoilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter; // m
    std::vector<double> SR_ResidCovrg;   // fraction
    double SR_CropDistX = 0;             // m
    double SR_CropDistY = 0;             // m
    double SR_K_ST = 0;
    double SR_C_WR = 0;
    std::vector<double> SR_rough_coeff1; // elements 1..3
    std::vector<double> SR_rough_coeff2; // elements 1..3
    std::vector<double> nFactor;         // "n-factor"
    double nf_freezing = -9999.9;
    double nf_thawing = -9999.9;
};

// Reads the land uses of "[landuse_table]" from stream, positioned on the line after the section
// name (the caller finds it with modelobject::FindSection(..., true)): the count line, then count
// one-line rows or blocks. Returns count + 1 entries; entry 0 has the count as its code and the
// table-wide reset and write days of the vegetation period of the balance. variant: the
// configuration's variant number (2). Code 17 when the count cannot be read, 29 for a land use
// that cannot be read (after the FATAL entries).
// file: the name of the file read (the control file's copy), for the messages.
std::vector<LanduseEntry> ReadLanduseTable(DiagnosticsLog& log, std::FILE* stream, int variant,
                                           const std::string& file = "");
