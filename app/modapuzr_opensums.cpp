// The open sums and means of the grids over a day, a month or a year (WriteCode digit 2 of 2, 3,
// 4, 6, 7 or 8: the companions of every pool entry) across a restart. A run that ends within
// such a period keeps what the period has summed so far in the state file of its first process
// (section "[open_sums]"); a run that starts with the step after it takes the sums up again, so
// that the period's grid, written at its end by the later run, holds the whole period as the
// unbroken run's does. Sums over the run (digit 1 and 5) belong to their run and start afresh.
//
// Layout of the section, after its line:
//   <count> (open sums of grids over a day, a month or a year)
//   per open sum: "<digit 2> <steps so far> <rows> <identifier>", then per row that holds a cell
//   with a value so far "<row> <first> <last>" and per cell of first..last its sum and the count
//   of values it took (17 significant digits; a cell without a value "0 0").
// The count of an output written from every process's own cells is gathered on the first
// process (collective); an output the first process writes from its own grid is taken from it.
// The first process then hands every process the counts of the rows it formats (no more: at the
// end of a run of a large grid, whole copies to every process cost more than the text), and the
// sums the same way after them, so that it holds one whole grid at a time. Each process formats
// the text of its share of the rows, and the first process joins the shares in the order of the
// rows (the same text at every process count).
// Every process of the later run reads the first process's file and takes the rows it holds.

#include "app/modapuzr.h"
#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/transport.h"
#include "soil/frame/statefile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr const char* kOpenSumsSection = "[open_sums]";

// Whether the entry's digit 2 sums over a day, a month or a year (a sum or a mean).
bool PeriodSum(const GridPoolEntry& e)
{
    const int period = e.digit2 & ~4;
    return e.digit2 != 0 && period != 1 && e.sumGrid && e.sumCount && e.identifier;
}
} // namespace

namespace
{
constexpr int kOpenSumTextTag = 7301;   // the cell rows' text of an open sum, to the first process
constexpr int kOpenSumValuesTag = 7302; // a share of its sums and counts, from the first process
// The others' text of an open sum reaches the first process in pieces of this size.
constexpr std::size_t kOpenSumTextPiece = std::size_t(1) << 20;

// Per row the columns that hold a value so far (count > 0), rows 1..nrows of count (laid out as
// in SumRows from row 1 on).
std::vector<RowExtent> OpenSumExtents(const std::vector<double>& count, int nrows, int ncols)
{
    std::vector<RowExtent> extents(static_cast<std::size_t>(nrows) + 1, RowExtent{1, 0});
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (count[static_cast<std::size_t>(r - 1) * (ncols + 1) + c] > 0)
            {
                RowExtent& x = extents[static_cast<std::size_t>(r)];
                if (x.first > x.last)
                    x.first = c;
                x.last = c;
            }
    return extents;
}

// The rows process rank formats of P: consecutive rows holding about a P-th of the cells the
// rows' extents span (every process finds the same split from the same extents).
std::pair<int, int> FormattingRows(const std::vector<RowExtent>& extents, int nrows, int rank,
                                   int size)
{
    std::int64_t total = 0;
    for (int r = 1; r <= nrows; ++r)
        total += std::max(0, extents[static_cast<std::size_t>(r)].last -
                                 extents[static_cast<std::size_t>(r)].first + 1);
    const auto boundary = [&](int p)
    {
        // The first row whose cells before it reach p / size of the total.
        if (p >= size)
            return nrows + 1;
        std::int64_t before = 0;
        int r = 1;
        for (; r <= nrows && before * size < total * p; ++r)
            before += std::max(0, extents[static_cast<std::size_t>(r)].last -
                                      extents[static_cast<std::size_t>(r)].first + 1);
        return r;
    };
    return {boundary(rank), boundary(rank + 1) - 1};
}

// Values of an open sum over rows first..to, row after row, columns 0..ncols as in a grid
// (column 0 unused), so that the first process gathers a distributed output's sum or count
// straight into them (AsGrid).
struct SumRows
{
    int first = 1;
    std::vector<double> values;

    std::size_t At(int r, int c, int ncols) const
    {
        return static_cast<std::size_t>(r - first) * (ncols + 1) + c;
    }
    void Take(int from, int to, int ncols)
    {
        first = from;
        const std::size_t n = static_cast<std::size_t>(std::max(0, to - from + 1)) * (ncols + 1);
        // Kept from sum to sum: a buffer of the same size reuses its memory.
        values.assign(n, 0.0);
    }
    // The values seen as a grid of rows first..to (row pointers in rows; none before first).
    Grid AsGrid(int to, int ncols, std::vector<double*>& rows)
    {
        rows.assign(static_cast<std::size_t>(std::max(0, to)) + 1, nullptr);
        for (int r = first; r <= to; ++r)
            rows[static_cast<std::size_t>(r)] =
                values.data() + static_cast<std::size_t>(r - first) * (ncols + 1);
        return rows.data();
    }
    // Rows firstRow..to of whole, which holds them.
    void CopyRows(const SumRows& whole, int firstRow, int to, int ncols)
    {
        Take(firstRow, to, ncols);
        if (!values.empty())
            std::copy_n(whole.values.data() + whole.At(firstRow, 0, ncols), values.size(),
                        values.data());
    }
};

// Sends every other process the rows of whole it formats, and no more (the first process).
void SendFormattingRows(const SumRows& whole, const std::vector<RowExtent>& extents,
                        const ModelDomain& d)
{
    const int size = transport::Size();
    for (int p = 1; p < size; ++p)
    {
        const auto [from, to] = FormattingRows(extents, d.nrows, p, size);
        if (to < from)
            continue;
        const std::size_t n = static_cast<std::size_t>(to - from + 1) * (d.ncols + 1);
        transport::Send(whole.values.data() + whole.At(from, 0, d.ncols), n * sizeof(double), p,
                        kOpenSumValuesTag);
    }
}

// The rows this process formats, from the first process (every other process).
void ReceiveFormattingRows(SumRows& share, const std::vector<RowExtent>& extents,
                           const ModelDomain& d)
{
    const int rank = transport::Rank(), size = transport::Size();
    const auto [from, to] = FormattingRows(extents, d.nrows, rank, size);
    share.Take(from, to, d.ncols);
    if (!share.values.empty())
        transport::Recv(share.values.data(), share.values.size() * sizeof(double), 0,
                        kOpenSumValuesTag);
}

// The first process's whole count (isCount) or sum of an open sum in whole (rows 1..nrows): the
// values a distributed output's owners sent (gathered), or those of the rows the first
// process's own grid holds; 0 elsewhere. A count of 0 or less (a cell without a value, or the
// nodata value of a gathered grid's cells of no process) is 0.
void TakeHeldRows(SumRows& whole, bool gathered, Grid own, const GridPoolEntry& e,
                  const ModelDomain& d, bool isCount)
{
    const int r0 = gathered ? 1 : static_cast<int>(e.firstRow);
    const int r1 = gathered ? d.nrows : static_cast<int>(e.lastRow);
    for (int r = std::max(1, r0); r <= std::min(d.nrows, r1); ++r)
        for (int c = 1; c <= d.ncols; ++c)
        {
            double& held = whole.values[whole.At(r, c, d.ncols)];
            const double v = gathered ? held : own[r][c];
            held = isCount && !(v > 0) ? 0.0 : v;
        }
}

// The text of an open sum's rows as the state section holds them (collective). Formatting
// every cell's numbers at 17 digits is most of the state file's time: each process formats a
// share of the rows (value(r, c, k): the sum, k 0, and the count, k 1, of the cells of its
// rows), and the first process hands its own share, a block of rows at a time, and then the
// others' to append(data, bytes) in the order of the rows, so that the text is the same at every
// process count. The others send their text in pieces of kOpenSumTextPiece bytes: the first
// process holds one piece of it at a time, not the whole text of a large grid.
void OpenSumText(const std::function<double(int, int, int)>& value,
                 const std::vector<RowExtent>& extents, const ModelDomain& d,
                 const std::function<void(const char*, std::size_t)>& append)
{
    const int rank = transport::Rank(), size = transport::Size();
    const auto [from, to] = FormattingRows(extents, d.nrows, rank, size);
    std::string text;
    for (int r = from; r <= to; ++r)
    {
        AppendStateCellRows(
            text, extents.data(), r, r, 2, d.nodata, [](int, int) { return true; }, value);
        if (rank == 0 && (text.size() >= kOpenSumTextPiece || r == to) && !text.empty())
        {
            append(text.data(), text.size());
            text.clear();
        }
    }
    GatherTextInPieces(std::move(text), kOpenSumTextPiece, kOpenSumTextTag, append);
}
} // namespace

std::vector<ModellApplication::OpenSum> ModellApplication::CollectOpenSums()
{
    std::vector<OpenSum> sums;
    if (!pool_ || !config_)
        return sums;
    const ModelDomain& d = config_->Domain();
    const bool first = transport::Rank() == 0;
    const int size = transport::Size();
    // The first process holds one whole grid of values at a time, the count and then the sum of
    // an open sum (a distributed output's are gathered into it, sum after sum into the same
    // memory), and of the count only the rows it formats besides.
    SumRows whole, count, sum;
    std::vector<double*> wholeRows;
    for (int i = GridPool::kFirstEntry; i <= GridPool::kLastEntry; ++i)
    {
        GridPoolEntry& e = (*pool_)[i];
        // A period that ended with the last step was written and starts afresh (steps 0).
        if (!PeriodSum(e) || e.stepCounter <= 0)
            continue;
        // Every process decides alike: a distributed output calls on every process.
        Grid into = nullptr;
        if (first)
        {
            whole.Take(1, d.nrows, d.ncols);
            into = whole.AsGrid(d.nrows, d.ncols, wholeRows);
        }
        const bool counted =
            e.outputDistributed && MPIGatherGridInto(*config_, i, e.sumCount, into);
        // The count: the rows that hold a value go to all, each process gets the counts of the
        // rows it formats.
        std::vector<RowExtent> extents(static_cast<std::size_t>(d.nrows) + 1, RowExtent{1, 0});
        if (first)
        {
            TakeHeldRows(whole, counted, e.sumCount, e, d, true);
            extents = OpenSumExtents(whole.values, d.nrows, d.ncols);
        }
        if (size > 1)
            transport::Broadcast(extents.data(), extents.size() * sizeof(RowExtent), 0);
        const auto [from, to] = FormattingRows(extents, d.nrows, transport::Rank(), size);
        if (first)
        {
            SendFormattingRows(whole, extents, d);
            count.CopyRows(whole, from, to, d.ncols);
        }
        else
            ReceiveFormattingRows(count, extents, d);
        // The sum, into the same whole grid; a cell counts only where its count does.
        if (first)
            whole.Take(1, d.nrows, d.ncols);
        const bool gathered =
            e.outputDistributed && MPIGatherGridInto(*config_, i, e.sumGrid, into);
        if (first)
        {
            TakeHeldRows(whole, gathered, e.sumGrid, e, d, false);
            SendFormattingRows(whole, extents, d);
        }
        else
            ReceiveFormattingRows(sum, extents, d);
        const SumRows& sums0 = first ? whole : sum;
        OpenSum s;
        s.identifier = *e.identifier;
        s.digit2 = e.digit2;
        s.steps = e.stepCounter;
        OpenSumText(
            [&](int r, int c, int k)
            {
                const double n = count.values[count.At(r, c, d.ncols)];
                return k == 1 ? n : (n > 0 ? sums0.values[sums0.At(r, c, d.ncols)] : 0.0);
            },
            extents, d,
            [&](const char* text, std::size_t bytes) { SetAsideOpenSumText(s, text, bytes); });
        if (!first)
            continue;
        s.rows = CountStateCellRows(extents.data(), 1, d.nrows);
        sums.push_back(std::move(s));
    }
    return sums;
}

void ModellApplication::WriteOpenSums(std::FILE* file, const std::vector<OpenSum>& sums) const
{
    if (sums.empty() || !config_)
        return;
    std::fprintf(file, "%s\n%zu (open sums of grids over a day, a month or a year)\n",
                 kOpenSumsSection, sums.size());
    std::vector<char> chunk;
    for (const OpenSum& s : sums)
    {
        std::fprintf(file, "%d %.17g %d %s\n", s.digit2, s.steps, s.rows, s.identifier.c_str());
        if (s.spillOffset < 0)
        {
            std::fwrite(s.text.data(), 1, s.text.size(), file);
            continue;
        }
        // The text set aside, copied in pieces of 1 MiB. A text that cannot be read back would
        // leave the section short: the state is lost instead (StateFileAssembly::Write).
        std::FILE* spill = openSumSpill_.get();
        chunk.resize(std::size_t(1) << 20);
        bool read = std::fseek(spill, s.spillOffset, SEEK_SET) == 0;
        for (std::size_t left = s.spillBytes; read && left > 0;)
        {
            const std::size_t n = std::min(left, chunk.size());
            read = std::fread(chunk.data(), 1, n, spill) == n;
            if (read)
                std::fwrite(chunk.data(), 1, n, file);
            left -= read ? n : 0;
        }
        if (!read)
        {
            *log_ << "the open sum of " << s.identifier
                  << " could not be read back from its temporary file" << kEndEntry;
            throw errc::ReadFailed;
        }
    }
}

void ModellApplication::SetAsideOpenSumText(OpenSum& sum, const char* text, std::size_t bytes)
{
    if (bytes == 0)
        return;
    if (sum.spillOffset < 0 && sum.text.empty() && !openSumSpillFull_)
    {
        // The sum's first text: it starts at the end of what the earlier sums set aside.
        if (!openSumSpill_)
        {
            // Unbuffered: the pieces are large, and a write that fails leaves nothing pending
            // that would keep the text written so far from being read back.
            openSumSpill_.reset(std::tmpfile());
            if (openSumSpill_)
                std::setvbuf(openSumSpill_.get(), nullptr, _IONBF, 0);
        }
        std::FILE* spill = openSumSpill_.get();
        const long offset = spill && std::fseek(spill, 0, SEEK_END) == 0 ? std::ftell(spill) : -1L;
        if (offset < 0)
            openSumSpillFull_ = true;
        else
        {
            sum.spillOffset = offset;
            sum.spillBytes = 0;
        }
    }
    if (sum.spillOffset >= 0)
    {
        std::FILE* spill = openSumSpill_.get();
        if (std::fseek(spill, 0, SEEK_END) == 0 && std::fwrite(text, 1, bytes, spill) == bytes &&
            std::fflush(spill) == 0)
        {
            sum.spillBytes += bytes;
            return;
        }
        // A full disk: what the sum set aside so far comes back into memory, and this sum's
        // text and the later ones stay there; the earlier sums stay where they were written.
        openSumSpillFull_ = true;
        sum.text.resize(sum.spillBytes);
        const bool read = std::fseek(spill, sum.spillOffset, SEEK_SET) == 0 &&
                          std::fread(sum.text.data(), 1, sum.spillBytes, spill) == sum.spillBytes;
        if (!read)
        {
            *log_ << "the open sum of " << sum.identifier
                  << " could not be read back from its temporary file" << kEndEntry;
            throw errc::ReadFailed;
        }
        sum.spillOffset = -1;
        sum.spillBytes = 0;
    }
    sum.text.append(text, bytes);
}

void ModellApplication::ContinueOpenSums()
{
    if (statisticsStatePath_.empty() || !pool_ || !config_)
        return;
    StateFileHandle file(std::fopen(statisticsStatePath_.c_str(), "rt"));
    // A state without open sums (none open, or a file of an older version): nothing to continue.
    if (!file || !FindStateSection(file.get(), kOpenSumsSection))
        return;
    const std::string& path = statisticsStatePath_;
    std::FILE* f = file.get();
    const ModelDomain& d = config_->Domain();
    long count = 0;
    if (std::fscanf(f, "%ld%*[^\n]", &count) != 1 || count < 0 || count > GridPool::kLastEntry)
        FailMalformedStateSection(log_, path, f, kOpenSumsSection, "the number of open sums");
    int notContinued = 0;
    std::string firstNotContinued;
    for (long k = 0; k < count; ++k)
    {
        int digit2 = 0, rows = 0;
        double steps = 0;
        char identifier[GridPoolEntry::kMaxIdentifierLength + 2] = {};
        if (std::fscanf(f, "%d %lf %d %101[^\n]", &digit2, &steps, &rows, identifier) != 4 ||
            !std::isfinite(steps) || steps < 0 || rows < 0 || rows > d.nrows)
            FailMalformedStateSection(log_, path, f, kOpenSumsSection,
                                      "the line of an open sum (its period, steps, rows and grid)");
        const std::string name = identifier;
        const std::vector<StateCellRow> read =
            ReadStateCellRows(log_, path, f, kOpenSumsSection, rows, 2, d.nrows, d.ncols,
                              "a value of the open sum of " + name);
        for (const StateCellRow& row : read)
            for (std::size_t i = 1; i < row.values.size(); i += 2)
                if (!(row.values[i] >= 0) || row.values[i] != std::floor(row.values[i]))
                    FailMalformedStateSection(log_, path, f, kOpenSumsSection,
                                              "the count of values of the open sum of " + name +
                                                  " in row " + std::to_string(row.r));
        const int at = pool_->Find(name, false);
        GridPoolEntry* e = at > 0 ? &(*pool_)[at] : nullptr;
        // Continued only by the step after the state's last one, into the same kind of sum.
        if (!startsAtNextStep_ || !e || !PeriodSum(*e) || e->digit2 != digit2)
        {
            if (notContinued++ == 0)
                firstNotContinued = name;
            continue;
        }
        for (const StateCellRow& row : read)
        {
            if (row.r < e->firstRow || row.r > e->lastRow)
                continue;
            for (std::size_t i = 0; i + 1 < row.values.size(); i += 2)
            {
                const int c = row.first + static_cast<int>(i / 2);
                if (row.values[i + 1] > 0)
                {
                    e->sumGrid[row.r][c] = row.values[i];
                    e->sumCount[row.r][c] = row.values[i + 1];
                }
            }
        }
        e->stepCounter = steps;
    }
    if (notContinued > 0)
        *log_ << "INFORMATION: " << notContinued << " open sum(s) of grids in " << path
              << " (the first: " << firstNotContinued << ") not continued: "
              << (startsAtNextStep_ ? "no such sum of this run"
                                    : "this run does not start with the step after the state's")
              << kEndEntry;
}
