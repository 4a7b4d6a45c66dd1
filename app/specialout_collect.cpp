// SpecialOutputClass: collection of the values each step, the flush of the line buffers onto
// process 0 and the release.

#include "app/specialout.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Combines records (owner flag, value): the value of the process that owns the point wins. At
// most one process owns a point, so the order of combination does not matter.
void OwnerWins(const double* in, double* inout, std::size_t recordCount)
{
    for (std::size_t k = 0; k < recordCount; ++k)
        if (in[2 * k] > 0)
        {
            // The flag is copied along with the value, so a record that has taken the owner's
            // value still counts as owned in a later round: (1, 12.5) combined into (0, -9999)
            // gives (1, 12.5).
            inout[2 * k] = in[2 * k];
            inout[2 * k + 1] = in[2 * k + 1];
        }
}
} // namespace

// One buffered line spans a whole step: the first call opens it, the sub-step calls build the
// sums, and the call with index 0 takes the other values, combines the line and closes it. lines_
// and capacity_ must change alike on every process, because they decide when the collective calls
// take place.
void SpecialOutputFile::Collect(const PointSource& source, const ModelDate& date, int inner,
                                int index)
{
    if (newLine_)
    {
        if (lines_ >= capacity_)
            Flush(false); // only when a step was never closed by its end-of-step call
        ++lines_;
        // The line keeps the date given with the first call of the step; later calls of the same
        // step do not change it.
        dates_[static_cast<std::size_t>(lines_ - 1)] = {date.year, date.month, date.day, date.hour,
                                                        date.minute};
        newLine_ = false;
    }
    double* line =
        buffer_.data() + static_cast<std::size_t>(lines_ - 1) * static_cast<std::size_t>(values_);
    int offset = 0;
    for (const SpecialOutputEntity& e : entities_)
    {
        if (e.SubStepSum() || inner == 0)
            for (int i = 0; i < e.Points(); ++i)
            {
                const double v = e.Value(source, i);
                double& slot = line[offset + i];
                // Sub-step 1 overwrites the slot, because a reused line still holds older values,
                // and later sub-steps add to it. Fluxes of 2, 3 and 1 give 2, 5 and 6, and the
                // end-of-step call leaves the 6. Three sub-steps without a value add up to -29997,
                // which the end-of-step call turns back into -9999.
                if (!e.SubStepSum() || index == 1)
                    slot = v;
                else if (inner != 0)
                    slot += v;
                else if (v == kNodata)
                    slot = v; // the end-of-step call keeps the sum, unless there is no value
            }
        offset += e.Points();
    }
    if (index == 0)
    {
        CombineLines(reducedLines_);
        if (lines_ >= capacity_ && lines_ > 0)
            WriteCompleteWhenFull();
        newLine_ = true;
    }
}

void SpecialOutputFile::CombineLines(int first)
{
    // The line counts agree between the processes, so either all of them return here or all of
    // them join the reduction.
    if (first >= lines_)
        return;
    const std::size_t values = static_cast<std::size_t>(values_);
    const std::size_t begin = static_cast<std::size_t>(first) * values;
    const std::size_t count = static_cast<std::size_t>(lines_ - first) * values;
    // One collective call: records of (owner flag, value).
    std::vector<double>& records = combined_;
    records.resize(2 * count);
    for (std::size_t k = 0; k < count; ++k)
    {
        // Ownership belongs to the point, not to the line: with 3 values per line, k = 4 is the
        // second value of the second line and uses owned_[1].
        records[2 * k] = owned_[k % values] ? 1.0 : 0.0;
        records[2 * k + 1] = buffer_[begin + k];
    }
    transport::ReduceRecordsWith(records.data(), count, 2, OwnerWins, 0);
    if (processNumber_ == 0)
        for (std::size_t k = 0; k < count; ++k)
            buffer_[begin + k] = records[2 * k + 1];
    reducedLines_ = lines_;
}

int SpecialOutputFile::AppendLines(int count, bool release)
{
    int failure = 0;
    if (processNumber_ != 0)
        return failure;
    if (log_)
        *log_ << "write " << fileName_ << kEndEntry;
    const std::string error = WriteLines(count);
    if (!error.empty())
    {
        failure = errc::SpecialOutputFileOpen;
        if (!release)
            Fail(log_, failure, error);
        if (log_)
            *log_ << "ERROR: " << error << kEndEntry;
    }
    else if (log_)
        *log_ << "(" << static_cast<long>((values_ + 4) * 8L * count) << " of "
              << static_cast<long>(kBufferBytes) << " buffer-bytes)" << kEndEntry;
    return failure;
}

int SpecialOutputFile::Flush(bool release)
{
    InterruptScope noInterrupt(ArmInterruptHandler);
    // A line never closed by its end-of-step call is combined here.
    CombineLines(reducedLines_);
    const int failure = AppendLines(lines_, release);
    // Every process resets its counters, although only process 0 has written, so that the next
    // step opens the first line everywhere.
    lines_ = 0;
    reducedLines_ = 0;
    completeLines_ = 0;
    return failure;
}

void SpecialOutputFile::WriteCompleteWhenFull()
{
    // The step just ended is not marked yet, so its line stays behind. With capacity 1, step 1 is
    // written at once because no mark has come so far; step 2 finds no complete line and the
    // buffer grows to 2; step 3 writes the line of step 2 and moves its own to the front, and so
    // on from there.
    const int keep = marked_ ? std::min(completeLines_, reducedLines_) : reducedLines_;
    if (keep > 0)
    {
        InterruptScope noInterrupt(ArmInterruptHandler);
        AppendLines(keep, false);
        const std::size_t values = static_cast<std::size_t>(values_);
        // Source and target may overlap; a forward copy is right here because the target lies
        // before the source.
        std::copy(dates_.begin() + keep, dates_.begin() + lines_, dates_.begin());
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(keep * values),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(lines_ * values), buffer_.begin());
        lines_ -= keep;
        reducedLines_ -= keep;
        completeLines_ = 0;
    }
    if (lines_ >= capacity_)
    {
        // Reached with a full buffer only when nothing could be written. Lines lie one after
        // another, so growing at the end leaves the buffered ones in place.
        ++capacity_;
        dates_.resize(static_cast<std::size_t>(capacity_));
        buffer_.resize(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(values_));
    }
}

int SpecialOutputFile::WriteCompleteLines()
{
    InterruptScope noInterrupt(ArmInterruptHandler);
    // completeLines_ stays 0 until the driver's first mark, so a run that fails before it writes
    // nothing here.
    const int keep = std::min(completeLines_, reducedLines_);
    const int failure = keep > 0 ? AppendLines(keep, true) : 0;
    lines_ = 0;
    reducedLines_ = 0;
    completeLines_ = 0;
    // The failed step may have left its line open; without this the next Collect would skip
    // opening a line and index the buffer with lines_ at 0.
    newLine_ = true;
    return failure;
}

std::string SpecialOutputFile::WriteLines(int count)
{
    LineAppend file(fileName_);
    std::FILE* f = file.File();
    if (!f)
        return "\nerror opening file " + fileName_;
    for (int j = 0; j < count; ++j)
    {
        const auto& d = dates_[static_cast<std::size_t>(j)];
        // dates_ runs from year to minute while the calendar calls take minute to year, hence the
        // reversed indices here and in the failure text.
        std::fputs(calendar::DateColumns({d[4], d[3], d[2], d[1], d[0]}, 1, false).c_str(), f);
        const std::size_t first = static_cast<std::size_t>(j) * static_cast<std::size_t>(values_);
        for (int i = 0; i < values_; ++i)
            std::fprintf(f, "\t%g", buffer_[first + static_cast<std::size_t>(i)]);
        std::fputc('\n', f);
    }
    if (file.Close())
        return std::string();
    const auto& d = dates_.front();
    return file.FailureText("the special output file",
                            "the step of " + calendar::DateText({d[4], d[3], d[2], d[1], d[0]}));
}

void SpecialOutputClass::CollectValues(const ModelDate& date, int inner, int index)
{
    if (IsActive() <= 0)
        return;
    for (auto& file : files_)
        file->Collect(source_, date, inner, index);
}

void SpecialOutputClass::FlushOutput()
{
    // Lines() is the same on every process, so all of them skip or flush the same files and the
    // reductions stay paired.
    for (auto& file : files_)
        if (file->Lines() > 0)
            file->Flush(false);
}

void SpecialOutputClass::MarkStepComplete()
{
    // Has to follow the end-of-step CollectValues call, since the mark covers just the lines
    // combined by then.
    for (auto& file : files_)
        file->MarkStepComplete();
}

void SpecialOutputClass::KeepCompleteLines()
{
    for (auto& file : files_)
        file->WriteCompleteLines();
}

void SpecialOutputClass::DeleteModule()
{
    // A failure here must not leave the release: every process still takes part in every
    // reduction, everything is freed, and the code goes to the driver.
    for (auto& file : files_)
        if (file->Lines() > 0)
        {
            const int failure = file->Flush(true);
            // The first failure is the one reported; later ones leave only their log entries.
            if (failure != 0 && releaseFailure_ && *releaseFailure_ == 0)
                *releaseFailure_ = failure;
        }
    files_.clear();
    modelobject::DeleteModule();
}
