#pragma once
// SpecialOutputClass: the values of chosen cells of any grid or stack of the GridPool, written
// into tab-separated text files, one column per point and one line per time step.
//
// Section "[special_output]" (optional; missing or switch 0: no files): the switch and the time
// step (read by teilmodellklasse), a line with "numfiles = n;", then n file blocks in the grammar
// of specialout_parse.h:
//   file { filename = points.txt; header = probe;
//     entity { ID = temperature; Symbol = T; Xcoords = 1150 1250; Ycoords = 2350 2150; }
//     entity { ID = soil_moisture; Symbol = S; Xcoords = 1150; Ycoords = 2250; Level = 2; } }
// "filename" is completed with the output directory; "ID" names a pool entry (grid, or stack
// when the entity has levels), x and y are model coordinates (m), "Level" optional stack levels,
// one per point.
//
// The file: line 1 "YY\tMM\tDD\tHH" and per point "\t<symbol>/<column>/<row>[/<level>]", line 2
// the header word, line 3 "YY\tMM\tDD\tHH" and per point "\t<symbol>/<x>/<y>[/<level>]", then
// per step year, month, day, hour and per point "\t%g"; -9999 stands for no value.
//
// Grids read: any pool entry by its identifier; "MPIRegions" (owner of each cell) when present.
// Fluxes that the soil model, surface routing and groundwater flow compute per sub-step (the IDs
// holding one of kSubStepFluxNames) are summed over the sub-steps; all other values are taken
// once at the end of the step.
//
// Processes: every process builds the same files and collects every point, with -9999 where it
// does not own the cell; a flush reduces all buffered lines onto process 0 in one collective call,
// the owner's value winning, and only process 0 writes. Collection, flush and release are
// collective: all processes call them in the same order. Everything runs on the main thread.

#include "submodel/teilmod.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Parts of grid identifiers whose values are sums over the sub-steps of a step.
extern const std::array<const char*, 22> kSubStepFluxNames;

// Where an entity or a file takes its values from: the geometry and band of this process, the
// pool, the owner grid and the process number.
struct PointSource
{
    ModelDomain domain;
    GridPool* pool = nullptr;
    int ownerEntry = 0; // pool entry of "MPIRegions"; 0: this process owns every cell
    int processNumber = 0;
    // Owner process of cell (row, column) by "MPIRegions": this process without the grid, -1 when
    // the process holds no such row.
    int Owner(int row, int column) const;
};

// Where a text of the section begins in the control file, for the messages that name the line
// of a value: the file's name and the line (from 1) of the text's first character.
struct SectionPlace
{
    std::string file;
    long line = 0;
    // The line of the character at position at of text, which begins at line.
    long LineAt(const std::string& text, std::size_t at) const;
    // "<file>, line <n>, [special_output]" for that character.
    std::string Text(const std::string& text, std::size_t at) const;
};

// One group of a file block: a set of points of one pool entry.
class SpecialOutputEntity
{
  public:
    // Reads "ID", "Symbol", "Xcoords", "Ycoords" and "Level" from group (which begins at place;
    // outputFile names its file block) and converts the points to columns and rows. Codes 17 (a
    // coordinate or level that is no whole word: "614000,5", "614000m"), 1006 (x and y counts
    // differ), 1007 (levels do not match the points), 1008 (a point outside the grid, naming the
    // line, the point and the grid's extent), 1524 (a level below 0), each with its FATAL entry;
    // 104 when "ID" or "Symbol" is missing. A stack-only entry named without levels gets one
    // WARNING (its columns are -9999).
    void Setup(DiagnosticsLog* log, const std::string& group, const PointSource& source,
               int subSteps, const SectionPlace& place, const std::string& outputFile);

    int Points() const { return static_cast<int>(columns_.size()); }
    bool SubStepSum() const { return subStepSum_; }
    // The value of point i now: -9999 when this process does not own the cell, the ID names no
    // entry, or the cell, level or grid is not there.
    double Value(const PointSource& source, int i) const;
    // Line 1 and line 3 parts of the header for point i.
    std::string ColumnLabel(int i) const;
    std::string CoordinateLabel(int i) const;
    int Row(int i) const { return rows_[static_cast<std::size_t>(i)]; }
    int Column(int i) const { return columns_[static_cast<std::size_t>(i)]; }

  private:
    std::string id_;
    std::string symbol_;
    std::vector<double> x_; // m
    std::vector<double> y_;
    std::vector<int> levels_;
    std::vector<int> columns_; // 1..ncols
    std::vector<int> rows_;    // 1..nrows
    int poolIndex_ = 0;        // 0: no entry bears the ID
    bool subStepSum_ = false;
};

// One output file with its entities and its line buffer.
class SpecialOutputFile
{
  public:
    // The buffer of a file holds at most this many bytes of lines.
    static constexpr std::int64_t kBufferBytes = 2097152;

    // Builds the file from its block text (items "header" and "filename", then one entity per
    // group introduced by "entity"; the block begins at place) and, on process 0, writes the
    // header. Codes: 104 (an item or a group missing), those of SpecialOutputEntity::Setup, 1007
    // when process 0 cannot create the file.
    void Open(DiagnosticsLog* log, std::string block, const PointSource& source,
              const std::string& outputDirectory, int subSteps, const SectionPlace& place);
    // One collection call (see SpecialOutputClass::CollectValues).
    void Collect(const PointSource& source, const ModelDate& date, int inner, int index);
    // Writes and empties the buffer. Collective. Process 0 failing to open or write the file:
    // with release false a FATAL entry and code 65; with release true an ERROR entry, the
    // reduction still takes place, and 65 is returned. Returns 0 otherwise.
    int Flush(bool release);
    // A full buffer at a step's end: once the driver marks complete steps, writes the lines of
    // complete steps only (process 0) and keeps the others at the front (the step just ended is
    // complete once the driver marks it); a buffer without a complete line grows by one. Every
    // process alike, without messages.
    void WriteCompleteWhenFull();
    // The lines buffered now are those of complete model steps (the driver's mark).
    void MarkStepComplete()
    {
        completeLines_ = reducedLines_;
        marked_ = true;
    }
    // A run that failed in a step: process 0 writes the lines of the complete steps, without
    // any message between the processes (they were combined at the end of their steps), and
    // drops the rest. Returns 0 or the code of Flush.
    int WriteCompleteLines();

    int Capacity() const { return capacity_; }
    int Lines() const { return lines_; }
    int Values() const { return values_; }
    const std::string& FileName() const { return fileName_; }

  private:
    void WriteHeader();
    // Process 0: appends the first `count` buffered lines, whole or not at all (a write that
    // fails leaves the file at the last line of the flush before); returns the failure's
    // message, empty when the lines are written.
    std::string WriteLines(int count);
    // Collective: combines the values of lines first..lines_ - 1 onto process 0 (the value of
    // the process that owns the point wins). Every line is combined once, at the end of its
    // step, so that process 0 holds every complete line.
    void CombineLines(int first);
    // Process 0: appends `count` lines with the log entries; with release false a failure is
    // FATAL with code 65.
    int AppendLines(int count, bool release);

    DiagnosticsLog* log_ = nullptr;
    int processNumber_ = 0;
    std::string fileName_;
    std::string header_;
    std::vector<SpecialOutputEntity> entities_;
    int values_ = 0;        // n: values per line
    int capacity_ = 1;      // L: lines the buffer holds
    int lines_ = 0;         // k: buffered lines
    int reducedLines_ = 0;  // the first of them, combined onto process 0 (CombineLines)
    int completeLines_ = 0; // the first of them, of complete model steps
    bool marked_ = false;   // the driver marks complete steps (until then all lines are)
    bool newLine_ = true;
    std::vector<std::array<std::int64_t, 5>> dates_; // year, month, day, hour, minute per line
    std::vector<double> buffer_;                     // lines x n values, line-major
    std::vector<char> owned_;                        // per value: this process owns the point
    std::vector<double> combined_; // CombineLines' records, kept from step to step
};

class SpecialOutputClass : public teilmodellklasse
{
  public:
    // The common block with section "special_output", then the sub-step count of the soil model.
    // Throws the base class's codes and those of the section (104, 1006, 1007, 1008).
    SpecialOutputClass(DiagnosticsLog* log, const SubmodelSettings& settings, int subSteps);
    ~SpecialOutputClass() override;

    // Flushes and frees every file, then the base release. A flush that fails here leaves an
    // ERROR entry; the code (65) goes to the target set by SetReleaseFailureTarget.
    void DeleteModule() override;

    // Called with inner 1 and index i after sub-step i, and with inner 0 and index 0 once at the
    // end of the step. Collective (a full buffer is flushed at the end of the step).
    void CollectValues(const ModelDate& date, int inner, int index);
    // Flushes every file that holds lines. Collective.
    void FlushOutput();
    // The driver's mark at the end of every complete model step, and after a step that failed:
    // process 0 writes the lines of the complete steps (no message passing).
    void MarkStepComplete();
    void KeepCompleteLines();
    // Where DeleteModule reports the code of a flush that failed (borrowed; may be null).
    void SetReleaseFailureTarget(int* code) { releaseFailure_ = code; }

    const std::vector<std::unique_ptr<SpecialOutputFile>>& Files() const { return files_; }

  private:
    void ReadSection();

    PointSource source_;
    std::vector<std::unique_ptr<SpecialOutputFile>> files_;
    int fileCount_ = 0;
    int subStepCount_ = 1; // soil, surface and groundwater sub-steps per time step
    int* releaseFailure_ = nullptr;
};
