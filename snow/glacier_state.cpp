// The snow model's section of the state file: the contents of the three glacier storages of
// every sub-basin, so that the glacier runoff continues across a restart, and the volume and area
// of every glacier of the dynamic methods, so that the ice the yearly change of area pays from
// continues.
//
// Layout: "[snow_model]", "<n> (number of subasins)", then per sub-basin k three lines
// "k<TAB>value(TG code and Q..._slr value)" for ice, firn and snow; then "<m> (number of
// glaciers)" and per glacier "code<TAB>volume<TAB>area(glacier code, volume and area)" (volume in
// million m3 of ice, area in km2; m is 0 on every process but the first, which holds the list);
// then "<n> (number of subbasins with their glacierized cells)" and per sub-basin k
// "k<TAB>cells(TG code and glacierized cells)" (the sum of the glacier shares of its cells, which
// a restart checks against the glacier grid it reads); when glaciers vanished at an evaluation
// that ends the run, "<n> (number of subbasins with the glaciers that vanished at the last
// evaluation)" and per sub-basin k "k<TAB>balance<TAB>beyond(TG code, balance of the vanished
// glaciers and water beyond their ice)" (mm over one cell summed over the sub-basin's cells: the
// sums the step after the evaluation books in "_vanished" and "_beyond_ice"); and an empty line. Numbers are written
// with 17 significant digits, so that a restart goes on with the values the run had. Sections of
// older runs (six decimals, no glacier lines, no glacierized cells) are read too; their glaciers
// keep the volumes of the volume-area relation.

#include "snow/snowmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "soil/frame/statefile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr const char* kLabels[3] = {"(TG code and Qice_slr value)\n",
                                    "(TG code and Qfirn_slr value)\n",
                                    "(TG code and Qsnow_slr value)\n"};

constexpr const char* kNames[3] = {"Qice_els", "Qfirn_els", "Qsnow_els"};

// The head of the lines of the glaciers that vanished at an evaluation that ended the run.
constexpr const char* kVanishedHead =
    "(number of subbasins with the glaciers that vanished at the last evaluation)";

// The rounding a stored water amount may lie below 0 by (a store that ran empty).
constexpr double kRounding = 1e-9;

// Reads one line of any length (without its line feed); false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    int ch = 0;
    bool any = false;
    while ((ch = std::fgetc(f)) != EOF)
    {
        any = true;
        if (ch == '\n')
            return true;
        line.push_back(static_cast<char>(ch));
    }
    return any;
}

struct SectionFile
{
    std::FILE* f;
    ~SectionFile()
    {
        if (f)
            std::fclose(f);
    }
};
} // namespace

// The lines of the section after its head, one item per line: an integer, then reals, then any
// label. Each read names the file and the line where it fails.
class SnowStateLines
{
  public:
    SnowStateLines(std::FILE* f, std::string path, long line)
        : f_(f), path_(std::move(path)), line_(line)
    {
    }
    // The next line; false at the end of the file (Where() then names the missing line).
    bool Next()
    {
        at_ = 0;
        ++line_;
        return ReadLine(f_, text_);
    }
    bool Integer(long& v)
    {
        const char* p = text_.c_str() + at_;
        char* end = nullptr;
        v = std::strtol(p, &end, 10);
        at_ += static_cast<std::size_t>(end - p);
        return end != p;
    }
    bool Real(double& v)
    {
        const char* p = text_.c_str() + at_;
        char* end = nullptr;
        v = std::strtod(p, &end);
        at_ += static_cast<std::size_t>(end - p);
        return end != p;
    }
    const std::string& Text() const { return text_; }
    std::string Where() const { return path_ + ", line " + std::to_string(line_); }

  private:
    std::FILE* f_;
    std::string path_;
    long line_;
    std::string text_;
    std::size_t at_ = 0;
};

void schneemodellklasse::ReadStateSection(const char* fileName, bool keepName, bool readSection)
{
    if (!fileName || !keepName)
    {
        stateFileName_.clear();
        return;
    }
    stateFileName_ = fileName;
    if (!readSection || Qice_els_.empty())
        return;
    std::string path = stateFileName_;
    if (!MakeAbsolutePath(inputDirectory_, path))
        Fatal(errc::NameTooLong, "name of the storage content file " + stateFileName_ +
                                     " with its directory " + inputDirectory_ + " is too long");
    const std::string coldStart = "WARNING: glacier model will be run with cold start "
                                  "initialization values";
    SectionFile file{std::fopen(path.c_str(), "rt")};
    if (!file.f)
    {
        if (log_)
        {
            *log_ << "WARNING: in snow/glacier model: error opening storage content file " << path
                  << kEndEntry;
            *log_ << coldStart << kEndEntry;
        }
        return;
    }
    std::string line;
    bool found = false;
    long lineNumber = 0;
    while (!found && ReadLine(file.f, line))
    {
        ++lineNumber;
        // The section's header line: the state's list names the section too, without brackets.
        found = line.find(kSnowStateSection) != std::string::npos;
    }
    if (!found)
    {
        RequireStateSection(log_, path, kSnowStateSection, "the snow model (its glacier storages)");
        if (log_)
        {
            *log_ << "WARNING: in snow/glacier model: [snow_model] not found in storage content "
                     "file "
                  << path << kEndEntry;
            *log_ << coldStart << kEndEntry;
        }
        return;
    }
    SnowStateLines in(file.f, path, lineNumber);
    // Values are taken only after the whole section has been read: a failure changes nothing.
    const std::vector<double> read = ReadRunoffStorages(in);
    const std::vector<GlacierVolume> volumes = ReadGlacierVolumes(in);
    std::vector<double> vanished, beyond;
    if (CheckGlacierizedCells(in))
        ReadVanishedGlaciers(in, vanished, beyond);
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        Qice_els_[i] = read[3 * i];
        Qfirn_els_[i] = read[3 * i + 1];
        Qsnow_els_[i] = read[3 * i + 2];
    }
    // Booked by the first process alone (SetVanishedRecords), which also writes them again.
    if (processNumber_ == 0)
    {
        vanishedBalance_ = std::move(vanished);
        beyondIce_ = std::move(beyond);
    }
    // Glaciers of the file the list does not hold (one that lost all its cells) are left out.
    for (const GlacierVolume& v : volumes)
        if (glacier::GlacierRecord* g = glacierList_.Find(v.code))
        {
            g->volume = g->oldVolume = v.volume;
            g->area = g->oldArea = v.area;
        }
}

// The sub-basin count and the three runoff storages of every sub-basin (ice, firn, snow) as
// read[3 k + j]; a missing, foreign or non-finite value ends the restart naming the line.
std::vector<double> schneemodellklasse::ReadRunoffStorages(SnowStateLines& in) const
{
    long n = 0;
    if (!in.Next() || !in.Integer(n))
        StateMismatch("number of subbasins (no number)", subbasinCount_, 0, in.Where());
    if (n != subbasinCount_)
        StateMismatch("number of subbasins", subbasinCount_, static_cast<double>(n), in.Where());
    std::vector<double> read(3 * static_cast<std::size_t>(subbasinCount_ + 1), 0.0);
    for (int k = 1; k <= subbasinCount_; ++k)
        for (int j = 0; j < 3; ++j)
        {
            long code = 0;
            if (!in.Next() || !in.Integer(code))
                StateMismatch("subbasin code (no number)", k, 0, in.Where());
            if (code != k)
                StateMismatch("subbasin code", k, static_cast<double>(code), in.Where());
            double& v = read[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
            if (!in.Real(v))
                StateMismatch(std::string("storage value (no number) of ") + kNames[j], k, 0,
                              in.Where());
            if (!std::isfinite(v))
                StateMismatch(std::string("storage value (not finite) of ") + kNames[j], k, v,
                              in.Where());
            // The glacier runoff storages hold water (mm): none is negative.
            if (v < -kRounding)
                NegativeState(std::string("the glacier runoff storage ") + kNames[j] +
                                  " of sub-basin " + std::to_string(k),
                              v, in.Where());
        }
    return read;
}

// The glacier lines after the storages; none in a section of an older run (the next line is
// the section's empty last line, or the file ends).
std::vector<schneemodellklasse::GlacierVolume>
schneemodellklasse::ReadGlacierVolumes(SnowStateLines& in) const
{
    std::vector<GlacierVolume> volumes;
    long m = 0;
    if (!in.Next() || in.Text().find("(number of glaciers)") == std::string::npos)
        return volumes;
    if (!in.Integer(m) || m < 0)
        StateMismatch("number of glaciers (no number)", 0, 0, in.Where());
    for (long k = 0; k < m; ++k)
    {
        long code = 0;
        GlacierVolume v;
        if (!in.Next() || !in.Integer(code))
            StateMismatch("glacier code (no number)", 0, 0, in.Where());
        if (!in.Real(v.volume) || !in.Real(v.area))
            StateMismatch("glacier volume and area (no number)", static_cast<double>(code), 0,
                          in.Where());
        if (!std::isfinite(v.volume) || !std::isfinite(v.area))
            StateMismatch("glacier volume and area (not finite)", static_cast<double>(code),
                          std::isfinite(v.volume) ? v.area : v.volume, in.Where());
        for (auto [value, name] : {std::pair{v.volume, "volume"}, std::pair{v.area, "area"}})
            if (value < -kRounding)
                NegativeState(std::string("the ") + name + " of glacier " + std::to_string(code),
                              value, in.Where());
        v.code = static_cast<int>(code);
        volumes.push_back(v);
    }
    return volumes;
}

bool schneemodellklasse::CheckGlacierizedCells(SnowStateLines& in)
{
    const char* const head = "(number of subbasins with their glacierized cells)";
    long n = 0;
    if (!in.Next() || in.Text().find(head) == std::string::npos)
        return false;
    if (!in.Integer(n) || n != subbasinCount_)
        StateMismatch("number of subbasins with their glacierized cells", subbasinCount_,
                      static_cast<double>(n), in.Where());
    // The grid of the glacier shares: "GlacierizedCells" of the dynamic methods, else "ice_firn".
    std::string grid = "the glacier grid";
    for (const char* id : {"ice_firn", "GlacierizedCells"})
    {
        const int entry = FindGrid(id, false);
        if (entry > 0 && (*pool_)[entry].fileName)
            grid = std::string("the grid \"") + id + "\" (" + *(*pool_)[entry].fileName + ")";
    }
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        long code = 0;
        double cells = 0;
        if (!in.Next() || !in.Integer(code) || code != k || !in.Real(cells) ||
            !std::isfinite(cells))
            StateMismatch("subbasin code and glacierized cells", k, static_cast<double>(code),
                          in.Where());
        const std::size_t i = static_cast<std::size_t>(k);
        const double own = i < glacierShares_.size() ? glacierShares_[i].glacierizedArea : 0.0;
        if (std::fabs(own - cells) <= 1e-9 * std::max(1.0, std::fabs(cells)))
            continue;
        std::ostringstream text;
        text.precision(17);
        text << "the glaciers of sub-basin " << k << " cover " << cells << " cells in the state ("
             << in.Where() << "), but " << own << " in " << grid
             << " this run reads: the glaciers changed their area since (their yearly "
                "evaluation). Read the glacier shares and codes the earlier run wrote at its end "
                "(\"GlacierizedCells\" and \"GlacierCodes\" with write code 3) in place of the "
                "input grids";
        Fail(log_, errc::StateContentMismatch, text.str());
    }
    return true;
}

// The sums of the glaciers that vanished at an evaluation the run ended with, which the step
// after it books; none in a section without them (the next line is the section's empty last
// line, or the file ends).
void schneemodellklasse::ReadVanishedGlaciers(SnowStateLines& in, std::vector<double>& vanished,
                                              std::vector<double>& beyond) const
{
    long n = 0;
    if (!in.Next() || in.Text().find(kVanishedHead) == std::string::npos)
        return;
    if (!in.Integer(n) || n != subbasinCount_)
        StateMismatch("number of subbasins with the glaciers that vanished", subbasinCount_,
                      static_cast<double>(n), in.Where());
    const std::size_t count = static_cast<std::size_t>(subbasinCount_) + 1;
    vanished.assign(count, 0.0);
    beyond.assign(count, 0.0);
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        long code = 0;
        const std::size_t i = static_cast<std::size_t>(k);
        if (!in.Next() || !in.Integer(code) || code != k || !in.Real(vanished[i]) ||
            !in.Real(beyond[i]) || !std::isfinite(vanished[i]) || !std::isfinite(beyond[i]))
            StateMismatch("subbasin code and the sums of the glaciers that vanished", k,
                          static_cast<double>(code), in.Where());
    }
}

void schneemodellklasse::NegativeState(const std::string& item, double value,
                                       const std::string& where) const
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    Fail(log_, errc::StateValueOutOfRange,
         item + " = " + text + " is below 0 (" + where +
             "): a state value outside its physical range");
}

void schneemodellklasse::StateMismatch(const std::string& item, double model, double file,
                                       const std::string& where) const
{
    std::ostringstream text;
    text << "(snow model) error in storage file content reading " << item
         << ":\nvalue in actual control is:   " << model
         << "\nbut value in storage file is: " << file << "\nin " << where << "\nTalvo throws...";
    Fail(log_, errc::StateSectionMissing, text.str());
}

bool schneemodellklasse::WritesStateSection() const
{
    return flowControl_ > 0 && finalOutput_ == 1 && !stateFileName_.empty();
}

void schneemodellklasse::WriteStateSection(std::FILE* f) const
{
    std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", subbasinCount_);
    const std::vector<double>* storages[3] = {&Qice_els_, &Qfirn_els_, &Qsnow_els_};
    for (int k = 1; k <= subbasinCount_; ++k)
        for (int j = 0; j < 3; ++j)
        {
            const std::vector<double>& s = *storages[j];
            const double v =
                static_cast<std::size_t>(k) < s.size() ? s[static_cast<std::size_t>(k)] : 0.0;
            std::fprintf(f, "%d\t%.17g%s", k, v, kLabels[j]);
        }
    const auto& list = glacierList_.Records();
    std::fprintf(f, "%zu (number of glaciers)\n", list.size());
    for (const glacier::GlacierRecord& g : list)
        std::fprintf(f, "%d\t%.17g\t%.17g(glacier code, volume and area)\n", g.glacierCode,
                     g.oldVolume, g.oldArea);
    if (!glacierShares_.empty())
    {
        std::fprintf(f, "%d (number of subbasins with their glacierized cells)\n", subbasinCount_);
        for (int k = 1; k <= subbasinCount_; ++k)
            std::fprintf(f, "%d\t%.17g(TG code and glacierized cells)\n", k,
                         static_cast<std::size_t>(k) < glacierShares_.size()
                             ? glacierShares_[static_cast<std::size_t>(k)].glacierizedArea
                             : 0.0);
        // The sums of the glaciers that vanished at an evaluation that ends the run: the step
        // after it books them (SetVanishedRecords), also in a restart from this state.
        const auto pending = [](const std::vector<double>& v)
        { return std::any_of(v.begin(), v.end(), [](double x) { return x != 0; }); };
        if (pending(vanishedBalance_) || pending(beyondIce_))
        {
            std::fprintf(f, "%d %s\n", subbasinCount_, kVanishedHead);
            const auto at = [](const std::vector<double>& v, int k) {
                return static_cast<std::size_t>(k) < v.size() ? v[static_cast<std::size_t>(k)]
                                                              : 0.0;
            };
            for (int k = 1; k <= subbasinCount_; ++k)
                std::fprintf(f,
                             "%d\t%.17g\t%.17g(TG code, balance of the vanished glaciers and "
                             "water beyond their ice)\n",
                             k, at(vanishedBalance_, k), at(beyondIce_, k));
        }
    }
    std::fprintf(f, "\n");
}

void schneemodellklasse::ReadStorageContent(const char* fileName, int readMode)
{
    // The read modes of the state file: 2 and 4 keep no name, 0 keeps it without reading.
    ReadStateSection(fileName, readMode != 2 && readMode != 4,
                     readMode != 0 && readMode != 2 && readMode != 4);
}

void schneemodellklasse::WriteStorageContent(int)
{
    // The state-file assembly of the driver writes the section (WriteStateSection).
}
