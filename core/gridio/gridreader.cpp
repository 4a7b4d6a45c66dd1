#include "core/gridio/gridreader.h"

#include "core/errors.h"
#include "core/gridio/holefill.h"
#include "core/gridio/netcdf_reader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/memory_handling.h"
#include "core/process/interrupt.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
// What the first process tells every other process before the read; broadcast as bytes.
struct ReadPlan
{
    // The completed path, followed by its "<variable>step" part for netCDF: two name buffers.
    char path[2 * (kMaxCompletedPathLength + 1)];
    int status;    // 0, or the code the first process failed with (it has logged it)
    int form;      // GridFileForm
    int regular;   // the file matches the model domain
    int parallel;  // every process reads its own band
    int textShare; // every process scans a share of a text file's rows (TextShare)
    int levels;    // stacks: highest level index; -1 for netCDF until its time steps are counted
    double header[6];
};

// The rows a process reads in a parallel read, and what becomes of the file's nodata value.
struct BandLayout
{
    std::vector<double*> rowStart; // by row: the first value of the row (column 1, level 0)
    int first = 1;
    int last = 0;
    std::size_t rowValues = 0; // values per row in the file
    double fileNodata = 0;     // replaced by modelNodata
    double modelNodata = 0;
};

// How the parallel read of one band ended on one process.
struct BandOutcome
{
    int shortRow = 0; // first row not read whole, 0 for none
    CellPosition nonFinite;
};

bool IsBinary(GridFileForm form)
{
    return form == GridFileForm::BinaryDouble || form == GridFileForm::BinarySingle;
}

std::uint64_t ElementBytes(GridFileForm form)
{
    return form == GridFileForm::BinarySingle ? 4 : 8;
}

void FillRows(Grid grid, int first, int last, int ncols, double value)
{
    ForEachRow(first, last,
               [&](int r)
               {
                   double* cells = grid[r];
                   for (int c = 1; c <= ncols; ++c)
                       cells[c] = value;
               });
}

std::vector<double*> GridRowStarts(Grid grid, int first, int last)
{
    std::vector<double*> starts(static_cast<std::size_t>(std::max(last, 0)) + 1, nullptr);
    for (int r = first; r <= last; ++r)
        starts[static_cast<std::size_t>(r)] = grid[r] + 1;
    return starts;
}

// Reads the band through the collective file of the process layer: rows of doubles straight
// into place, rows of floats through a buffer of whole rows. Returns 0 or the first short row.
int ReadBandAt(transport::ParallelFile& input, const BandLayout& band, bool single)
{
    const std::uint64_t element = single ? 4 : 8;
    const std::size_t rowBytes = band.rowValues * element;
    std::vector<float> floats;
    if (single)
        floats.resize(band.rowValues);
    for (int r = band.first; r <= band.last; ++r)
    {
        const std::uint64_t offset =
            (12 + static_cast<std::uint64_t>(r - 1) * band.rowValues) * element;
        double* out = band.rowStart[static_cast<std::size_t>(r)];
        if (!input.ReadAt(offset, single ? static_cast<void*>(floats.data()) : out, rowBytes))
            return r;
        for (std::size_t i = 0; single && i < band.rowValues; ++i)
            out[i] = floats[i];
    }
    return 0;
}

// The smallest of the processes' non-zero values (0 when all are 0). Collective.
int SmallestNonZero(int value)
{
    const int agreed = transport::MaxReduceBroadcast(value > 0 ? INT_MAX - value : 0);
    return agreed > 0 ? INT_MAX - agreed : 0;
}

// The first of the processes' cells in row order (row 0 when no process has one). Collective.
CellPosition FirstCellOfProcesses(const CellPosition& mine)
{
    CellPosition first;
    first.row = SmallestNonZero(mine.row);
    if (first.row == 0)
        return first;
    // The first column of that row among the processes that hold it (offered as index + 1, so
    // that 0 stays "none").
    const bool holds = mine.row == first.row;
    const int offer =
        holds ? static_cast<int>(std::min<std::size_t>(mine.index, INT_MAX - 2)) + 1 : 0;
    first.index = static_cast<std::size_t>(SmallestNonZero(offer) - 1);
    return first;
}

// The rows first..last (none when first > last) of rows 1..rows that process q of count scans
// in a shared read of a text grid: an even split in process order.
void TextShare(int rows, int count, int q, int& first, int& last)
{
    first = static_cast<int>(static_cast<std::int64_t>(rows) * q / count) + 1;
    last = static_cast<int>(static_cast<std::int64_t>(rows) * (q + 1) / count);
}

// The process whose share holds row.
int TextShareHolder(int rows, int count, int row)
{
    for (int q = 0; q < count; ++q)
    {
        int first = 0, last = 0;
        TextShare(rows, count, q, first, last);
        if (row >= first && row <= last)
            return q;
    }
    return 0;
}

// The values of a process's share of a text grid, row after row, kept by the calling thread
// from one read to the next (as TextBytesBuffer, so that later reads write into pages already
// touched).
std::vector<double>& TextShareValues()
{
    thread_local std::vector<double> values;
    return values;
}

// The code that body throws, 0 when it returns.
template <class Body> int CodeOf(Body&& body)
{
    try
    {
        body();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// A name longer than the path buffer fails with code 1402; what names the file ("grid",
// "stack") in the message.
void CheckNameLength(const GridReadContext& c, const std::string& name, const char* what)
{
    if (name.size() > kMaxPathLength)
        Fail(c.log, errc::NameTooLong,
             std::string(what) + " name longer than " + std::to_string(kMaxPathLength) +
                 " characters: " + name.substr(0, 100) + "...");
}

std::map<std::string, std::string>& FilesRead()
{
    static std::map<std::string, std::string> files;
    return files;
}

// Completes a path with the input directory; longer than kMaxCompletedPathLength: code 1402.
// The completed path is recorded among the files read.
std::string InputPath(const GridReadContext& c, const std::string& path, const char* what)
{
    std::string completed = path;
    if (!MakeAbsolutePath(c.inputDirectory, completed))
        Fail(c.log, errc::NameTooLong,
             std::string(what) + " path longer than " + std::to_string(kMaxCompletedPathLength) +
                 " characters: " + completed.substr(0, 100) + "...");
    // A grid or stack written in netCDF carries ".nc" behind its name (AppendNcExtension): a
    // name that is missing is read from that file when it exists, so that a later run reads a
    // state written in netCDF by the name the earlier run was given.
    std::error_code error;
    if (!std::filesystem::exists(completed, error) && GridFileExists(completed))
        completed = AppendNcExtension(completed);
    const std::string fault = fileuse::NotReadableReason(completed);
    if (!fault.empty())
        Fail(c.log, errc::NotAFile,
             "the " + std::string(what) + " file " + completed + " (read for " + c.objectName +
                 ") " + fault);
    FilesRead().emplace(completed, c.objectName);
    const std::string clash = fileuse::ClaimInput(completed, c.objectName);
    if (!clash.empty())
        Fail(c.log, errc::OutputOverInput, clash);
    return completed;
}

// One WARNING for a grid that is resampled because its geometry is not the model's: its
// corner, cell size and size beside the model's. Codes are resampled too, so a zone or land-use
// grid of another geometry gets codes between its own.
ResampledGridExtent& LastResampled()
{
    static ResampledGridExtent extent;
    return extent;
}

void WarnResampled(const GridReadContext& c, const std::string& path, double x, double y,
                   double cellSize, long cols, long rows)
{
    LastResampled() = ResampledGridExtent{true, x, y, cellSize, cols, rows};
    if (!c.log)
        return;
    const ModelDomain& d = c.domain;
    // The zone grid sets the model's geometry: a zone grid one row short is named here too.
    const std::string* zoneFile = c.pool ? c.pool->EntryView(1).fileName : nullptr;
    *c.log << "WARNING: "
           << ResampledGridWarning(path, x, y, cellSize, cols, rows, d.xllcorner, d.yllcorner,
                                   d.cellsize, d.ncols, d.nrows)
           << (zoneFile && !zoneFile->empty()
                   ? " (the model's geometry is that of the zone grid " + *zoneFile + ")"
                   : std::string())
           << kEndEntry;
}

void LogReading(const GridReadContext& c, const std::string& path)
{
    if (c.log)
        *c.log << "reading " << path << " for " << c.objectName << "..." << kEndEntry;
}

} // namespace

const std::map<std::string, std::string>& GridFilesRead()
{
    return FilesRead();
}

void ForgetGridFilesRead()
{
    FilesRead().clear();
}

void ReleaseTextReadBuffers()
{
    std::vector<char>().swap(TextBytesBuffer());
    std::vector<double>().swap(TextShareValues());
}

const ResampledGridExtent& LastResampledGrid()
{
    return LastResampled();
}

void ForgetLastResampledGrid()
{
    LastResampled() = ResampledGridExtent{};
}

// --- the skeleton of both reads ----------------------------------------------------------------

// One read of a grid or a stack: the steps that differ between them, called in their order by
// Run. Every step that fails logs its entry and throws the code.
class ReadJob
{
  public:
    ReadJob(const GridReadContext& context, bool reader, bool collective)
        : c_(context), reader_(reader), collective_(collective)
    {
    }
    virtual ~ReadJob() = default;
    ReadJob(const ReadJob&) = delete;
    ReadJob& operator=(const ReadJob&) = delete;

    // The skeleton: plan on the first process, tell everyone, read, agree, distribute.
    void Run()
    {
        ReadPlan plan;
        std::memset(&plan, 0, sizeof plan);
        if (reader_)
        {
            try
            {
                Plan(plan);
            }
            catch (int code)
            {
                plan.status = code;
            }
        }
        if (collective_)
        {
            transport::Broadcast(&plan, sizeof plan, 0);
            transport::Barrier();
        }
        if (plan.status != 0)
            throw plan.status;
        Adopt(plan);
        if (collective_)
            transport::Barrier();
        int status = 0;
        try
        {
            Prepare(plan);
        }
        catch (int code)
        {
            status = code;
        }
        BandOutcome band;
        if (plan.parallel)
            band = ReadOwnBand(plan, status == 0);
        else if (plan.textShare)
        {
            const int code = ReadTextShare(status == 0);
            status = status != 0 ? status : code;
        }
        else if (reader_ && status == 0)
        {
            try
            {
                ReadWhole(plan);
            }
            catch (int code)
            {
                status = code;
            }
        }
        Agree(plan, status, band);
        Distribute(plan);
    }

  protected:
    // First process: opens the file, recognises it, reads and checks the header, fills plan.
    virtual void Plan(ReadPlan& plan) = 0;
    // Every process, after the broadcast: takes over what the plan says.
    virtual void Adopt(const ReadPlan& plan) = 0;
    // Every process: chooses its rows and allocates what it reads into.
    virtual void Prepare(const ReadPlan& plan) = 0;
    // Parallel read: the rows this process reads and their layout.
    virtual BandLayout Band() = 0;
    // First process, not a parallel read: reads the whole file (may set plan.levels).
    virtual void ReadWhole(ReadPlan& plan) = 0;
    // Every process, a shared text read (grids only): scans its share of the rows, which go to
    // the first process; returns this process's code (0: none; a failure is logged on the first
    // process only). go is false on a process that failed to prepare. Collective.
    virtual int ReadTextShare(bool go) = 0;
    // The messages of a failed parallel read (logged on every process), then the code.
    [[noreturn]] virtual void FailShortBand(int row) = 0;
    [[noreturn]] virtual void FailNonFinite(const CellPosition& cell) = 0;
    // Every process: sends the cells to their owners and hands the result to the caller.
    virtual void Distribute(const ReadPlan& plan) = 0;

    const GridReadContext& c_;
    const bool reader_;
    const bool collective_;

  private:
    // Every process reads its own band; the open and the close are collective.
    BandOutcome ReadOwnBand(const ReadPlan& plan, bool go)
    {
        BandOutcome out;
        transport::ParallelFile input;
        const bool opened = input.OpenRead(plan.path);
        if (go)
        {
            const BandLayout band = Band();
            out.shortRow =
                opened ? ReadBandAt(input, band, plan.form == int(GridFileForm::BinarySingle))
                       : band.first;
            if (out.shortRow == 0)
                out.nonFinite =
                    ReplaceAndFindNonFinite(band.rowStart, band.first, band.last, band.rowValues,
                                            band.fileNodata, band.modelNodata);
        }
        input.Close();
        return out;
    }

    // All processes agree on failure, so that all throw the same code together: a code of any
    // process (each throws its own, the others the largest), then a short band, then the first
    // value that is not finite (both reported by every process).
    void Agree(ReadPlan& plan, int status, const BandOutcome& band)
    {
        const int agreed = collective_ ? transport::MaxReduceBroadcast(status) : status;
        if (status != 0)
            throw status;
        if (agreed != 0)
            throw agreed;
        if (plan.parallel)
        {
            if (const int row = SmallestNonZero(band.shortRow))
                FailShortBand(row);
            const CellPosition bad = FirstCellOfProcesses(band.nonFinite);
            if (bad.row != 0)
                FailNonFinite(bad);
        }
        if (collective_)
            transport::Broadcast(&plan.levels, sizeof plan.levels, 0);
    }
};

// --- grids ------------------------------------------------------------------------------------

class GridReadJob : public ReadJob
{
  public:
    GridReadJob(GridReader& owner, const GridReadContext& context, const std::string& name,
                Grid& grid, const GridReadOptions& options)
        : ReadJob(context, options.local || context.processNumber == 0, !options.local), gr_(owner),
          name_(name), grid_(grid), o_(options), d_(context.domain), allocated_(context.owner),
          whole_(context.owner)
    {
    }

  private:
    void Plan(ReadPlan& plan) override;
    void Adopt(const ReadPlan& plan) override;
    void Prepare(const ReadPlan& plan) override;
    BandLayout Band() override;
    void ReadWhole(ReadPlan& plan) override;
    int ReadTextShare(bool go) override;
    void FindTextShares();
    void ScanTextShare(const std::vector<std::uint64_t>& ranges, int first, int last,
                       std::vector<double*>& starts, CellPosition& bad, TextRowsRead& read);
    int CheckTextShare(const TextRowsRead& read, const CellPosition& bad);
    void GatherTextShares(const std::vector<double*>& starts, int first, int last);
    void FailTextRows(const TextRowsRead& read, int rows, std::size_t count);
    void ReadCells(GridFileForm form, bool regular, Grid target);
    void ReadFileCells(GridFileForm form, Grid target, int rows, int cols, bool regular);
    void ReadIrregular(GridFileForm form, Grid target);
    void ReadNetcdf(Grid target);
    void FillHoles(Grid target);
    [[noreturn]] void FailShortBand(int) override
    {
        Fail(c_.log, errc::GridFileFormat, "error reading double grid " + path_);
    }
    [[noreturn]] void FailNonFinite(const CellPosition& cell) override
    {
        Fail(c_.log, errc::GridFileFormat,
             "not a finite value in grid " + path_ + " in row " + std::to_string(cell.row) +
                 ", col " + std::to_string(cell.index + 1));
    }
    void Distribute(const ReadPlan& plan) override;

    GridReader& gr_;
    const std::string& name_;
    Grid& grid_;
    const GridReadOptions& o_;
    const ModelDomain& d_;
    std::string path_; // completed, with its "<variable>step" part
    FileHandle file_;
    std::unique_ptr<TextNumberReader> text_;
    OwnedGrid allocated_;
    OwnedGrid whole_; // the first process's whole grid when it keeps only its band
    // A shared text read: on the first process the text after the header (the calling thread's
    // TextBytesBuffer), where its rows lie, and the byte range of each process's share.
    std::vector<char>* textBytes_ = nullptr;
    TextRowSpans spans_;
    std::vector<std::uint64_t> shareRanges_;
    Grid result_ = nullptr;
    int keptFirst_ = 0;
    int keptLast_ = 0;
};

void GridReadJob::Plan(ReadPlan& plan)
{
    CheckNameLength(c_, name_, "grid");
    // A name "file<variable>step" names a netCDF variable and time step: the file is the part
    // before the first "<" (one at the very first position does not count).
    std::string filePath = name_;
    std::string netcdfPart;
    const int variableStart = FindSubstring(name_, "<");
    if (variableStart > 0)
    {
        netcdfPart = name_.substr(static_cast<std::size_t>(variableStart));
        filePath.resize(static_cast<std::size_t>(variableStart));
    }
    filePath = InputPath(c_, filePath, "grid");
    file_ = OpenGridFileWithRetries(c_.log, filePath);
    const GridFileForm form = RecogniseGridFile(file_.get());
    if (form == GridFileForm::Unknown)
        Fail(c_.log, errc::GridFileFormat,
             "could not recognise file format (neither ascii, nor single, double, or GIF) for " +
                 filePath + UnknownGridFormText(file_.get()));
    if (o_.logFill)
        LogReading(c_, filePath);
    ReadHeader& header = gr_.header_;
    const bool regular = ReadGridFileHeader(c_.log, file_.get(), form, filePath, d_, header, text_);

    path_ = filePath + netcdfPart;
    if (path_.size() >= sizeof plan.path)
        Fail(c_.log, errc::NameTooLong, "grid path too long: " + path_.substr(0, 100) + "...");
    std::memcpy(plan.path, path_.data(), path_.size());
    plan.form = static_cast<int>(form);
    plan.regular = regular;
    plan.parallel = transport::IsDistributed() && collective_ && IsBinary(form) && regular &&
                    o_.fillCode == 0 && !o_.wholeOnFirst && !o_.firstOnly;
    plan.textShare = transport::IsDistributed() && collective_ && transport::Size() > 1 &&
                     form == GridFileForm::Text && regular;
    if (plan.textShare)
        FindTextShares();
    for (int i = 0; i < 6; ++i)
        plan.header[i] = header[static_cast<std::size_t>(i + 1)];
    if (plan.parallel)
    {
        text_.reset();
        if (std::fclose(file_.release()) != 0)
            Fail(c_.log, errc::GridReadClose, "error closing grid " + path_);
    }
}

void GridReadJob::Adopt(const ReadPlan& plan)
{
    path_ = plan.path;
    for (int i = 0; i < 6; ++i)
        gr_.header_[static_cast<std::size_t>(i + 1)] = plan.header[i];
}

void GridReadJob::Prepare(const ReadPlan& plan)
{
    // The rows kept: the band (widened by the halo), or all rows on the first process.
    int bandFirst = d_.firstRow;
    int bandLast = d_.lastRow;
    if (o_.halo)
    {
        if (bandFirst > 1)
            --bandFirst;
        if (bandLast < d_.nrows)
            ++bandLast;
    }
    if (o_.firstOnly && !reader_)
    {
        result_ = grid_;
        return;
    }
    const bool keepWhole = reader_ && (o_.wholeOnFirst || o_.local || o_.firstOnly);
    keptFirst_ = keepWhole ? 1 : bandFirst;
    keptLast_ = keepWhole ? d_.nrows : bandLast;

    // A regular binary file overwrites every cell this process keeps, in batches on the threads,
    // and a regular text file gives every cell of the grid read into (a row of another length
    // fails the read), its rows scanned on the threads: neither is filled with nodata first, which
    // would be a second pass over memory that the read then overwrites.
    const GridFileForm form = static_cast<GridFileForm>(plan.form);
    const bool readsAll = plan.parallel || (reader_ && plan.regular && IsBinary(form));
    const bool textGivesAll = reader_ && plan.regular && form == GridFileForm::Text;
    result_ = grid_;
    if (o_.allocate)
    {
        result_ = allocated_.Allocate(keptFirst_, keptLast_, d_.ncols, d_.nrows);
        const bool readInto = keptFirst_ == 1 && keptLast_ == d_.nrows; // no whole_ below
        if (!readsAll && !(textGivesAll && readInto))
            FillRows(result_, keptFirst_, keptLast_, d_.ncols, d_.nodata);
    }
    else if (!result_)
        Fail(c_.log, errc::GridFileFormat,
             "error reading grid " + path_ +
                 " no memory allocated (pointer given to function is NULL)");
    if (reader_ && !plan.parallel && (keptFirst_ != 1 || keptLast_ != d_.nrows))
    {
        whole_.Allocate(1, d_.nrows, d_.ncols, d_.nrows);
        if (!readsAll && !textGivesAll)
            FillRows(whole_.Get(), 1, d_.nrows, d_.ncols, d_.nodata);
    }
}

BandLayout GridReadJob::Band()
{
    BandLayout band;
    band.rowStart = GridRowStarts(result_, keptFirst_, keptLast_);
    band.first = keptFirst_;
    band.last = keptLast_;
    band.rowValues = static_cast<std::size_t>(d_.ncols);
    band.fileNodata = gr_.header_[6];
    band.modelNodata = d_.nodata;
    return band;
}

void GridReadJob::ReadWhole(ReadPlan& plan)
{
    Grid target = whole_.Get() ? whole_.Get() : result_;
    ReadCells(static_cast<GridFileForm>(plan.form), plan.regular != 0, target);
    text_.reset();
    if (std::fclose(file_.release()) != 0)
        Fail(c_.log, errc::GridReadClose, "error closing grid " + path_);
    if (o_.fillCode == 1 || o_.fillCode == 2)
        FillHoles(target);
}

// --- a text grid read by every process ---------------------------------------------------------
//
// The first process reads the text after the header and finds where its rows lie (one pass over
// the line ends), every process scans an even share of the rows (the first process from its
// bytes, the others from their byte range of the file), and the others send their rows to the
// first process, which holds the whole grid before its holes are filled and the cells go to
// their owners as after a read by the first process alone. The failures are those of that read,
// in its order, logged by the first process only.

// First process: the text after the header, its rows, and the byte range of every share.
void GridReadJob::FindTextShares()
{
    const std::uint64_t base = text_->Offset();
    std::vector<char>& bytes = TextBytesBuffer();
    text_->ReadRest(bytes);
    textBytes_ = &bytes;
    spans_ = FindTextRows(bytes.data(), bytes.size(), d_.nrows);
    const int count = transport::Size();
    shareRanges_.assign(2 * static_cast<std::size_t>(count), 0);
    for (int q = 0; q < count; ++q)
    {
        int first = 0, last = 0;
        TextShare(d_.nrows, count, q, first, last);
        if (first > last)
            continue;
        shareRanges_[2 * static_cast<std::size_t>(q)] =
            base + spans_.begin[static_cast<std::size_t>(first)];
        shareRanges_[2 * static_cast<std::size_t>(q) + 1] =
            base + spans_.end[static_cast<std::size_t>(last)];
    }
}

int GridReadJob::ReadTextShare(bool go)
{
    const int count = transport::Size();
    std::vector<std::uint64_t> ranges = shareRanges_;
    ranges.resize(2 * static_cast<std::size_t>(count), 0);
    transport::Broadcast(ranges.data(), ranges.size() * sizeof(std::uint64_t), 0);
    // A process that failed to prepare throws its code in the agreement after this.
    if (transport::MaxReduceBroadcast(go ? 0 : 1) != 0)
        return 0;
    int first = 0, last = 0;
    TextShare(d_.nrows, count, c_.processNumber, first, last);
    std::vector<double*> starts;
    CellPosition bad;
    TextRowsRead read;
    ScanTextShare(ranges, first, last, starts, bad, read);
    const int code = CheckTextShare(read, bad);
    if (transport::MaxReduceBroadcast(code) != 0)
        return code;
    GatherTextShares(starts, first, last);
    if (!reader_)
        return 0;
    return CodeOf(
        [&]
        {
            text_.reset();
            if (std::fclose(file_.release()) != 0)
                Fail(c_.log, errc::GridReadClose, "error closing grid " + path_);
            if (o_.fillCode == 1 || o_.fillCode == 2)
                FillHoles(whole_.Get() ? whole_.Get() : result_);
        });
}

// Scans rows first..last into starts (indexed by row): the first process into its grid, the
// others into TextShareValues from their byte range; then the first row that fails, or else
// the nodata replacement and the first value that is not finite (nothing is logged here).
void GridReadJob::ScanTextShare(const std::vector<std::uint64_t>& ranges, int first, int last,
                                std::vector<double*>& starts, CellPosition& bad, TextRowsRead& read)
{
    if (first > last)
        return;
    const std::size_t ncols = static_cast<std::size_t>(d_.ncols);
    starts.assign(static_cast<std::size_t>(last) + 1, nullptr);
    if (reader_)
    {
        const Grid target = whole_.Get() ? whole_.Get() : result_;
        for (int r = first; r <= last; ++r)
            starts[static_cast<std::size_t>(r)] = target[r] + 1;
        read = ScanTextRows(textBytes_->data(), spans_, first, last, starts, ncols);
    }
    else
    {
        std::vector<double>& values = TextShareValues();
        values.resize(static_cast<std::size_t>(last - first + 1) * ncols);
        // The share's rows counted from 1, as FindTextRows finds them in the share's bytes.
        std::vector<double*> local(static_cast<std::size_t>(last - first) + 2, nullptr);
        for (int i = 1; i <= last - first + 1; ++i)
            local[static_cast<std::size_t>(i)] = starts[static_cast<std::size_t>(first + i - 1)] =
                values.data() + static_cast<std::size_t>(i - 1) * ncols;
        std::vector<char>& bytes = TextBytesBuffer();
        const std::size_t self = static_cast<std::size_t>(c_.processNumber);
        // A range the file no longer holds leaves rows without values: they fail as such.
        ReadFileBytes(path_, ranges[2 * self], ranges[2 * self + 1], bytes);
        const TextRowSpans spans = FindTextRows(bytes.data(), bytes.size(), last - first + 1);
        read = ScanTextRows(bytes.data(), spans, 1, last - first + 1, local, ncols);
        if (read.failedRow != 0)
            read.failedRow += first - 1;
    }
    if (read.failedRow == 0)
        bad = ReplaceAndFindNonFinite(starts, first, last, ncols, gr_.header_[6], d_.nodata);
}

// The failures of the shares in the order of a read by the first process alone: the first row
// that fails (its holder tells what it found), text after the last row, the first value that
// is not finite. The first process logs and returns the code, the others return 0. Collective.
int GridReadJob::CheckTextShare(const TextRowsRead& read, const CellPosition& bad)
{
    const std::size_t ncols = static_cast<std::size_t>(d_.ncols);
    if (const int row = SmallestNonZero(read.failedRow))
    {
        std::uint64_t found[2] = {read.stopped ? 1u : 0u, read.found};
        transport::Broadcast(found, sizeof found,
                             TextShareHolder(d_.nrows, transport::Size(), row));
        TextRowsRead first;
        first.failedRow = row;
        first.stopped = found[0] != 0;
        first.found = static_cast<std::size_t>(found[1]);
        return reader_ ? CodeOf([&] { FailTextRows(first, d_.nrows, ncols); }) : 0;
    }
    int code = 0;
    if (reader_)
    {
        TextRowsRead after;
        CheckTextAfterRows(textBytes_->data(), textBytes_->size(), spans_, after);
        code = CodeOf([&] { FailTextRows(after, d_.nrows, ncols); });
    }
    if (transport::MaxReduceBroadcast(code) != 0)
        return code;
    const CellPosition first = FirstCellOfProcesses(bad);
    return first.row != 0 && reader_ ? CodeOf([&] { FailNonFinite(first); }) : 0;
}

// The other processes' rows into the first process's grid: one message a row, in row order.
void GridReadJob::GatherTextShares(const std::vector<double*>& starts, int first, int last)
{
    const std::size_t rowBytes = sizeof(double) * static_cast<std::size_t>(d_.ncols);
    transport::RequestList requests;
    if (reader_)
    {
        const Grid target = whole_.Get() ? whole_.Get() : result_;
        for (int q = 1; q < transport::Size(); ++q)
        {
            int from = 0, to = 0;
            TextShare(d_.nrows, transport::Size(), q, from, to);
            for (int r = from; r <= to; ++r)
                transport::Irecv(target[r] + 1, rowBytes, q, 0, requests);
        }
    }
    else
        for (int r = first; r <= last; ++r)
            transport::Isend(starts[static_cast<std::size_t>(r)], rowBytes, 0, 0, requests);
    transport::WaitAll(requests);
}

void GridReadJob::ReadCells(GridFileForm form, bool regular, Grid target)
{
    switch (form)
    {
    case GridFileForm::Text:
    case GridFileForm::BinaryDouble:
    case GridFileForm::BinarySingle:
        if (regular)
            ReadFileCells(form, target, d_.nrows, d_.ncols, true);
        else
            ReadIrregular(form, target);
        return;
    case GridFileForm::Gif:
    {
        if (!c_.log)
            throw errc::GridFileFormat;
        const GridGeometry model{d_.ncols, d_.nrows, d_.xllcorner, d_.yllcorner, d_.cellsize};
        // The defaults used for an unset geometry are kept for later reads.
        ReadGifGrid(*c_.log, path_, gr_.source_, gr_.gif_, model, target, o_.codes);
        return;
    }
    case GridFileForm::Netcdf:
        ReadNetcdf(target);
        return;
    default:
        Fail(c_.log, errc::GridFileFormat, "could not recognise file format for " + path_);
    }
}

// The failures of a text grid's rows, in the order the row-by-row read meets them.
void GridReadJob::FailTextRows(const TextRowsRead& read, int rows, std::size_t count)
{
    if (read.failedRow != 0 && read.stopped)
        Fail(c_.log, errc::GridFileFormat,
             "error reading ascii grid " + path_ + " in ASCII-Format in row " +
                 std::to_string(read.failedRow) + ", col " + std::to_string(read.found + 1) +
                 ": not a number");
    if (read.failedRow != 0)
        Fail(c_.log, errc::GridFileFormat,
             "error reading ascii grid " + path_ + ": row " + std::to_string(read.failedRow) +
                 " holds " + std::to_string(read.found) + " values, the header's ncols is " +
                 std::to_string(count));
    if (read.moreRows)
        Fail(c_.log, errc::GridFileFormat,
             "error reading ascii grid " + path_ + ": more rows than the header's nrows " +
                 std::to_string(rows) + " (row " + std::to_string(rows + 1) + " holds " +
                 std::to_string(read.moreFound) +
                 (read.moreStopped ? " values and a word that is no number)" : " values)"));
}

// Rows 1..rows of cols values of a text or binary file into target; the file's nodata value
// becomes the model's; a value that is not finite is refused.
void GridReadJob::ReadFileCells(GridFileForm form, Grid target, int rows, int cols, bool regular)
{
    const std::vector<double*> starts = GridRowStarts(target, 1, rows);
    const std::size_t count = static_cast<std::size_t>(cols);
    if (form == GridFileForm::Text)
    {
        // One line per row: a row of another length would shift every cell after it.
        FailTextRows(ReadTextRows(*text_, starts, rows, count), rows, count);
    }
    else
    {
        const BinaryRowsRead read =
            ReadBinaryRows(file_.get(), 12 * ElementBytes(form), starts, 1, rows, count,
                           form == GridFileForm::BinarySingle, gr_.header_[6], d_.nodata);
        if (read.nonFinite.row != 0)
            FailNonFinite(read.nonFinite);
        if (read.shortRow != 0)
            Fail(c_.log, errc::GridFileFormat,
                 regular ? "error reading double grid " + path_
                         : "error reading (irregular) float  grid " + path_);
        return;
    }
    const CellPosition bad =
        ReplaceAndFindNonFinite(starts, 1, rows, count, gr_.header_[6], d_.nodata);
    if (bad.row != 0)
        FailNonFinite(bad);
}

// A text or binary grid of the file's own size (header values 1 and 2), resampled onto target
// from the file's corner and cell size.
void GridReadJob::ReadIrregular(GridFileForm form, Grid target)
{
    const ReadHeader& header = gr_.header_;
    const int cols = static_cast<int>(std::floor(header[1]));
    const int rows = static_cast<int>(std::floor(header[2]));
    OwnedGrid source(c_.owner);
    source.Allocate(1, rows, cols, rows);
    ReadFileCells(form, source.Get(), rows, cols, false);
    WarnResampled(c_, path_, header[3], header[4], header[5], cols, rows);
    if (o_.codes)
        ResampleNearest(source.Get(), 1, cols, 1, rows, header[3], header[4], header[5],
                        d_.xllcorner, d_.yllcorner, d_.cellsize, target, 1, d_.ncols, 1, d_.nrows,
                        gr_.source_.mask);
    else
        ResampleBilinear(source.Get(), 1, cols, 1, rows, header[3], header[4], header[5],
                         d_.xllcorner, d_.yllcorner, d_.cellsize, target, 1, d_.ncols, 1, d_.nrows,
                         gr_.source_.mask);
}

void GridReadJob::ReadNetcdf(Grid target)
{
    std::string ncName = path_; // the reader cuts it to its file part
    const NetcdfGrid g = c_.netcdf->ReadNetcdfGrid(ncName, 0);
    const double nodata = d_.nodata;
    auto value = [&](int r, int c)
    {
        const double v = g.values[static_cast<std::size_t>(c - 1) * g.rows + (r - 1)];
        return g.hasMissingValue && v == g.missingValue ? nodata : v;
    };
    const SourceGeometry& s = gr_.source_;
    const bool geometrySet = s.xOrigin != SourceGeometry::Unset ||
                             s.yOrigin != SourceGeometry::Unset ||
                             s.cellSize != SourceGeometry::Unset;
    const bool sameSize = g.rows == d_.nrows && g.columns == d_.ncols;
    if (!sameSize && (!geometrySet || g.rows < 1 || g.columns < 1))
        Fail(c_.log, errc::GridFileFormat,
             "error assigning cell values from a netCDF file to Talvo grids from file " + path_ +
                 ". number of columns (" + std::to_string(g.columns) + ") and/or rows (" +
                 std::to_string(g.rows) + ") in nc-file not matching those in Talvo (" +
                 std::to_string(d_.ncols) + " and " + std::to_string(d_.nrows) +
                 " resp.).\n If the error occurs in interpolation method 9, please define "
                 "xllcorner, yllcorner and cellsize in the x-, y- and z header rows of the "
                 "input file for interpolation");
    if (geometrySet)
    {
        // The set x and y are the centre of the source's lower left cell.
        OwnedGrid source(c_.owner);
        Grid rows = source.Allocate(1, g.rows, g.columns, g.rows);
        ForEachRow(1, g.rows,
                   [&](int r)
                   {
                       for (int c = 1; c <= g.columns; ++c)
                           rows[r][c] = value(r, c);
                   });
        const double half = s.cellSize / 2;
        if (!IsCellCopy(g.columns, g.rows, s.xOrigin - half, s.yOrigin - half, s.cellSize,
                        d_.xllcorner, d_.yllcorner, d_.cellsize, d_.ncols, d_.nrows))
            WarnResampled(c_, path_, s.xOrigin - half, s.yOrigin - half, s.cellSize, g.columns,
                          g.rows);
        const auto resample = o_.codes ? ResampleNearest : ResampleBilinear;
        resample(rows, 1, g.columns, 1, g.rows, s.xOrigin - half, s.yOrigin - half, s.cellSize,
                 d_.xllcorner, d_.yllcorner, d_.cellsize, target, 1, d_.ncols, 1, d_.nrows, s.mask);
        return;
    }
    // Same size: copied, blanked where the resampling grid, else the zone grid, holds nodata.
    Grid mask = s.mask ? s.mask : (c_.pool ? c_.pool->EntryView(1).grid : nullptr);
    ForEachRow(1, d_.nrows,
               [&](int r)
               {
                   const double* m = mask ? mask[r] : nullptr;
                   for (int c = 1; c <= d_.ncols; ++c)
                       target[r][c] = m && m[c] == nodata ? nodata : value(r, c);
               });
}

// Nodata treatment with the zone grid of the pool (entry 1), which must cover rows 1..nrows.
void GridReadJob::FillHoles(Grid target)
{
    Grid zone = nullptr;
    if (c_.pool)
    {
        const PoolEntryView entry = c_.pool->EntryView(1);
        zone =
            entry.grid && entry.firstRow <= 1 && entry.lastRow >= d_.nrows ? entry.grid : nullptr;
        for (int r = 1; zone && r <= d_.nrows; ++r)
            if (!zone[r])
                zone = nullptr;
    }
    if (!zone)
        Fail(c_.log, errc::RequiredGridMissing,
             "no zone grid in memory to fill the nodata values of " + path_ +
                 " (the zone grid is read before grids with a fill code)");
    NodataFill how;
    how.fillCode = o_.fillCode;
    how.defaultValue = o_.defaultValue;
    how.strict = o_.strict;
    how.logFill = o_.logFill;
    FillNodataHoles(c_.owner, target, zone, d_.nrows, d_.ncols, gr_.header_[6], d_.nodata, how,
                    path_, "modell_" + std::to_string(c_.processNumber) + ".log");
}

void GridReadJob::Distribute(const ReadPlan& plan)
{
    // Nobody but the first process keeps a grid read for the first process only.
    const bool exchange = collective_ && c_.exchange && !o_.firstOnly;
    if (exchange && !plan.parallel)
        c_.exchange->ScatterGrid(reader_ && whole_.Get() ? whole_.Get() : result_);
    if (Grid source = whole_.Get())
    {
        const std::size_t rowBytes = sizeof(double) * static_cast<std::size_t>(d_.ncols + 1);
        ForEachRow(keptFirst_, keptLast_,
                   [&](int r) { std::memcpy(result_[r], source[r], rowBytes); });
    }
    if (exchange && o_.halo)
        c_.exchange->ExchangeHalo(result_);
    allocated_.Release();
    grid_ = result_;
}

void GridReader::ReadGrid(const GridReadContext& context, const std::string& name, Grid& grid,
                          const GridReadOptions& options)
{
    IgnoreInterrupt();
    RaiseSignalAt("grid-read");
    GridReadJob job(*this, context, name, grid, options);
    job.Run();
    ArmInterruptHandler();
}

// --- stacks -----------------------------------------------------------------------------------

namespace
{
const char* FormWord(GridFileForm form)
{
    return form == GridFileForm::BinarySingle ? "float" : "double";
}

std::vector<double*> StackRowStarts(Stack stack, int first, int last)
{
    std::vector<double*> starts(static_cast<std::size_t>(std::max(last, 0)) + 1, nullptr);
    for (int r = first; r <= last; ++r)
        starts[static_cast<std::size_t>(r)] = stack[r][1];
    return starts;
}

// Reads a netCDF stack on the first process: time step j of the file is level j. The grid of
// time step 0 must match the model domain. Returns the highest level index.
int ReadNetcdfStack(const GridReadContext& c, const std::string& path, const std::string& zoneFile,
                    OwnedStack& result)
{
    const ModelDomain& d = c.domain;
    std::string ncName = path;
    NetcdfGrid g = c.netcdf->ReadNetcdfGrid(ncName, 0);
    if (!(g.columns == d.ncols && g.rows == d.nrows &&
          std::floor(d.xllcorner) == std::floor(g.xOrigin) &&
          std::floor(d.yllcorner) == std::floor(g.yOrigin) && d.cellsize == g.cellSize))
    {
        if (c.log)
            *c.log << "FATAL: \nError: " << path << " has not the specified stack measures (in "
                   << c.objectName << ")\n"
                   << LastCharacters(zoneFile, 125) << " <--vs.--> " << LastCharacters(path, 125)
                   << "\n expected ncols: " << d.ncols << " <-> read from stack: " << g.columns
                   << "\n expected nrows: " << d.nrows << " <-> read from stack: " << g.rows
                   << "\n expected xll:   " << d.xllcorner << " <-> read from stack: " << g.xOrigin
                   << "\n expected yll:   " << d.yllcorner << " <-> read from stack: " << g.yOrigin
                   << "\n expected cs:" << d.cellsize << " <-> read from stack: " << g.cellSize
                   << "\n expected levels:" << -1 << " <-> read from stack: " << g.timeSteps
                   << "\n\n netCDF stacks that are not meteorologic input data must still match "
                      "the model domain structure as given by the first grid and the soil table"
                   << kEndEntry;
        throw errc::StackGeometry;
    }
    const int levels = g.timeSteps - 1;
    if (levels < 0)
        Fail(c.log, errc::GridFileFormat,
             "error reading from " + path + ": the netCDF stack holds no level");
    Stack rows = result.Allocate(1, d.nrows, d.ncols, levels, d.nrows);
    for (int j = 0; j <= levels; ++j)
    {
        if (j > 0)
            g = c.netcdf->ReadNetcdfGrid(ncName, j);
        if (g.rows != d.nrows || g.columns != d.ncols)
            Fail(c.log, errc::GridFileFormat,
                 "error reading from " + path + ": level " + std::to_string(j) +
                     " of the netCDF stack holds " + std::to_string(g.rows) + " x " +
                     std::to_string(g.columns) + " cells, the model " + std::to_string(d.nrows) +
                     " x " + std::to_string(d.ncols));
        // Column order (all rows of column 1 first); the missing value becomes nodata.
        ForEachRow(1, d.nrows,
                   [&](int r)
                   {
                       for (int col = 1; col <= d.ncols; ++col)
                       {
                           const double v =
                               g.values[static_cast<std::size_t>(col - 1) * d.nrows + (r - 1)];
                           rows[r][col][j] =
                               g.hasMissingValue && v == g.missingValue ? d.nodata : v;
                       }
                   });
    }
    return levels;
}
} // namespace

class StackReadJob : public ReadJob
{
  public:
    StackReadJob(GridReader& owner, const GridReadContext& context, const std::string& name,
                 Stack& stack, bool wholeOnFirst)
        : ReadJob(context, context.processNumber == 0, true), gr_(owner), name_(name),
          stack_(stack), wholeOnFirst_(wholeOnFirst), d_(context.domain),
          distributed_(transport::IsDistributed()), result_(context.owner)
    {
        if (context.pool && context.pool->EntryView(1).fileName)
            zoneFile_ = *context.pool->EntryView(1).fileName;
    }
    int Levels() const { return levels_; }

  private:
    void Plan(ReadPlan& plan) override;
    void CheckDomain(GridFileForm form);
    void CheckSize(GridFileForm form);
    void Adopt(const ReadPlan& plan) override;
    void Prepare(const ReadPlan& plan) override;
    BandLayout Band() override;
    void ReadWhole(ReadPlan& plan) override;
    int ReadTextShare(bool) override { return 0; } // stacks are read by the first process
    void ReadFileValues(GridFileForm form);
    [[noreturn]] void FailShortBand(int row) override
    {
        Fail(c_.log, errc::GridFileFormat,
             std::string("error reading ") + FormWord(form_) + " stack " + path_ + " at row " +
                 std::to_string(row));
    }
    [[noreturn]] void FailNonFinite(const CellPosition& cell) override
    {
        const std::size_t perCell = static_cast<std::size_t>(levels_) + 1;
        Fail(c_.log, errc::GridFileFormat,
             "not a finite value in stack " + path_ + " at row " + std::to_string(cell.row) +
                 ", column " + std::to_string(cell.index / perCell + 1) + ", level " +
                 std::to_string(cell.index % perCell));
    }
    void Distribute(const ReadPlan& plan) override;
    void Scatter(Stack source);

    GridReader& gr_;
    const std::string& name_;
    Stack& stack_;
    const bool wholeOnFirst_;
    const ModelDomain& d_;
    const bool distributed_;
    std::string zoneFile_; // file name of the zone grid (pool entry 1), for messages
    std::string path_;
    GridFileForm form_ = GridFileForm::Unknown;
    int levels_ = -1;
    int first_ = 0; // rows read or received
    int last_ = 0;
    FileHandle file_;
    std::unique_ptr<TextNumberReader> text_;
    OwnedStack result_;
};

void StackReadJob::Plan(ReadPlan& plan)
{
    CheckNameLength(c_, name_, "stack");
    path_ = InputPath(c_, name_, "stack");
    std::memcpy(plan.path, path_.data(), path_.size());
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_)
        Fail(c_.log, errc::GridFileOpen, "error opening " + path_);
    LogReading(c_, path_);
    form_ = ReadStackFileHeader(c_.log, file_.get(), path_, d_, gr_.header_, text_);
    if (form_ == GridFileForm::Netcdf)
        file_.reset();
    else
    {
        CheckDomain(form_);
        CheckSize(form_);
    }
    plan.form = static_cast<int>(form_);
    plan.levels = levels_;
    for (int i = 0; i < 6; ++i)
        plan.header[i] = gr_.header_[static_cast<std::size_t>(i + 1)];
    plan.parallel = distributed_ && IsBinary(form_) && !wholeOnFirst_;
    if (plan.parallel && std::fclose(file_.release()) != 0)
        Fail(c_.log, errc::GridReadClose, "error closing grid " + path_);
}

// The header must be finite and describe the model domain.
void StackReadJob::CheckDomain(GridFileForm)
{
    const ReadHeader& h = gr_.header_;
    if (CheckHeaderGeometry(h) != 0)
        Fail(c_.log, errc::GridFileFormat,
             "error reading from " + path_ + " (corner, cell size or nodata value not finite)");
    if (std::floor(h[1]) == d_.ncols && std::floor(h[2]) == d_.nrows &&
        std::floor(d_.xllcorner) == std::floor(h[3]) &&
        std::floor(d_.yllcorner) == std::floor(h[4]) && d_.cellsize == h[5] && d_.nodata == h[6])
        return;
    if (c_.log)
        *c_.log << "FATAL: " << path_ << " has not the specified grid measures (in "
                << c_.objectName << ")\n"
                << LastCharacters(zoneFile_, 35) << " " << LastCharacters(path_, 35) << "\n"
                << d_.ncols << " " << h[1] << "\n"
                << d_.nrows << " " << h[2] << "\n"
                << d_.xllcorner << " " << h[3] << "\n"
                << d_.yllcorner << " " << h[4] << "\n"
                << d_.cellsize << " " << h[5] << "\n"
                << d_.nodata << " " << h[6] << kEndEntry;
    text_.reset();
    if (std::fclose(file_.release()) != 0)
        Fail(c_.log, errc::GridReadClose, "error closing stack (1) " + path_);
    throw errc::StackGeometry;
}

// A damaged level count must neither allocate nor read more than the file holds.
void StackReadJob::CheckSize(GridFileForm form)
{
    const double n = std::floor(gr_.header_[12]);
    if (!(n >= 0 && n < INT_MAX))
    {
        std::ostringstream text;
        text << "error reading from " << path_ << ": the stack header's level count "
             << gr_.header_[12] << " (its 12th value) is no count of levels";
        Fail(c_.log, errc::GridFileFormat, text.str());
    }
    levels_ = static_cast<int>(n);
    const long double rowValues = static_cast<long double>(d_.ncols) * (levels_ + 1.0L);
    if (form == GridFileForm::Text)
    {
        // Every value takes at least one character and one separator. A file too short for
        // its header is refused before the stack is allocated, at the first value missing.
        if (rowValues * d_.nrows <= (text_->RemainingBytes() + 1) / 2)
            return;
        long long k = 0;
        double ignored;
        while (text_->NextNumber(ignored))
            ++k;
        const long long perRow = static_cast<long long>(rowValues);
        Fail(c_.log, errc::GridFileFormat,
             "error reading ascii stack " + path_ + " at row " + std::to_string(k / perRow + 1) +
                 ", column " + std::to_string(k % perRow / (levels_ + 1) + 1) + ", level " +
                 std::to_string(k % perRow % (levels_ + 1)));
    }
    const std::uint64_t element = ElementBytes(form);
    const std::uint64_t size = FileSize(file_.get());
    const std::uint64_t headerBytes = 12 * element;
    const std::uint64_t available = size > headerBytes ? size - headerBytes : 0;
    if (!ValuesFit(available, rowValues * d_.nrows, element))
    {
        const long double whole = std::floor(available / (rowValues * element));
        Fail(c_.log, errc::GridFileFormat,
             std::string("error reading ") + FormWord(form) + " stack " + path_ + " at row " +
                 std::to_string(static_cast<long long>(whole) + 1));
    }
}

void StackReadJob::Adopt(const ReadPlan& plan)
{
    path_ = plan.path;
    form_ = static_cast<GridFileForm>(plan.form);
    levels_ = plan.levels;
    for (int i = 0; i < 6; ++i)
        gr_.header_[static_cast<std::size_t>(i + 1)] = plan.header[i];
}

void StackReadJob::Prepare(const ReadPlan& plan)
{
    // The band, or all rows on the first process when it reads the whole stack.
    first_ = d_.firstRow;
    last_ = d_.lastRow;
    if (reader_ && !plan.parallel)
    {
        first_ = 1;
        last_ = d_.nrows;
    }
    if (plan.parallel)
        result_.Allocate(first_, last_, d_.ncols, levels_, d_.nrows);
}

BandLayout StackReadJob::Band()
{
    BandLayout band;
    band.rowStart = StackRowStarts(result_.Get(), first_, last_);
    band.first = first_;
    band.last = last_;
    band.rowValues = static_cast<std::size_t>(d_.ncols) * static_cast<std::size_t>(levels_ + 1);
    band.fileNodata = d_.nodata; // equal to the file's: nothing is replaced
    band.modelNodata = d_.nodata;
    return band;
}

void StackReadJob::ReadWhole(ReadPlan& plan)
{
    if (form_ == GridFileForm::Netcdf)
        levels_ = ReadNetcdfStack(c_, path_, zoneFile_, result_);
    else
    {
        result_.Allocate(1, d_.nrows, d_.ncols, levels_, d_.nrows);
        ReadFileValues(form_);
        text_.reset();
        if (std::fclose(file_.release()) != 0)
            Fail(c_.log, errc::GridReadClose,
                 (distributed_ ? "error closing stack (2) " : "error closing stack (3) ") + path_);
    }
    plan.levels = levels_;
}

void StackReadJob::ReadFileValues(GridFileForm form)
{
    const std::vector<double*> starts = StackRowStarts(result_.Get(), 1, d_.nrows);
    const std::size_t perCell = static_cast<std::size_t>(levels_) + 1;
    const std::size_t rowValues = static_cast<std::size_t>(d_.ncols) * perCell;
    if (form == GridFileForm::Text)
    {
        for (int r = 1; r <= d_.nrows; ++r)
            for (std::size_t i = 0; i < rowValues; ++i)
                if (!text_->NextNumber(starts[static_cast<std::size_t>(r)][i]))
                    Fail(c_.log, errc::GridFileFormat,
                         "error reading ascii stack " + path_ + " at row " + std::to_string(r) +
                             ", column " + std::to_string(i / perCell + 1) + ", level " +
                             std::to_string(i % perCell));
    }
    else
    {
        const BinaryRowsRead read =
            ReadBinaryRows(file_.get(), 12 * ElementBytes(form), starts, 1, d_.nrows, rowValues,
                           form == GridFileForm::BinarySingle, d_.nodata, d_.nodata);
        if (read.nonFinite.row != 0)
            FailNonFinite(read.nonFinite);
        if (read.shortRow != 0)
            FailShortBand(read.shortRow);
        return;
    }
    const CellPosition bad =
        ReplaceAndFindNonFinite(starts, 1, d_.nrows, rowValues, d_.nodata, d_.nodata);
    if (bad.row != 0)
        FailNonFinite(bad);
}

void StackReadJob::Distribute(const ReadPlan& plan)
{
    levels_ = plan.levels;
    if (plan.parallel || !distributed_)
    {
        stack_ = result_.Release();
        return;
    }
    // Text, netCDF, or kept whole on the first process: sent in strips to the owners.
    OwnedStack band(c_.owner);
    if (!reader_)
        band.Allocate(first_, last_, d_.ncols, levels_, d_.nrows);
    Stack source = reader_ ? result_.Get() : band.Get();
    Scatter(source);
    if (!reader_)
    {
        // The scatter fills only this process's cells. Every other cell of the band (another
        // process's, or one outside the zone grid) holds the nodata value in all its levels, as
        // a stack the model makes holds it outside the zone grid: the binary writer writes the
        // cells outside the zone grid from the band of the process whose stretch holds them.
        if (Grid owners = c_.ownerGrid)
            ForEachRow(first_, last_,
                       [&](int r)
                       {
                           for (int col = 1; col <= d_.ncols; ++col)
                               if (owners[r][col] != c_.processNumber)
                                   for (int l = 0; l <= levels_; ++l)
                                       source[r][col][l] = d_.nodata;
                       });
        stack_ = band.Release();
        return;
    }
    if (wholeOnFirst_)
    {
        stack_ = result_.Release();
        return;
    }
    // The first process keeps its band only.
    band.Allocate(d_.firstRow, d_.lastRow, d_.ncols, levels_, d_.nrows);
    Stack whole = result_.Get();
    const std::size_t rowBytes = sizeof(double) * static_cast<std::size_t>(d_.ncols + 1) *
                                 static_cast<std::size_t>(levels_ + 1);
    ForEachRow(d_.firstRow, d_.lastRow,
               [&](int r) { std::memcpy(band.Get()[r][0], whole[r][0], rowBytes); });
    stack_ = band.Release();
}

void StackReadJob::Scatter(Stack source)
{
    if (!c_.exchange)
        return;
    if (levels_ > 0)
    {
        c_.exchange->ScatterStack(source, levels_);
        return;
    }
    // A stack of one level lies in memory as a grid does (the value of column c at index c of
    // its row), and a scatter without a level count is refused: it is sent as a grid.
    std::vector<double*> rows(static_cast<std::size_t>(d_.nrows) + 1, nullptr);
    for (int r = first_; r <= last_; ++r)
        rows[static_cast<std::size_t>(r)] = source[r][0];
    c_.exchange->ScatterGrid(rows.data());
}

int GridReader::ReadStack(const GridReadContext& context, const std::string& name, Stack& stack,
                          bool wholeOnFirst)
{
    IgnoreInterrupt();
    StackReadJob job(*this, context, name, stack, wholeOnFirst);
    job.Run();
    DisarmInterruptHandler();
    return job.Levels();
}
