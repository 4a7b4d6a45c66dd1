// Station files of a meteorological input and the record cursor: the header and start record
// of each file at construction, the advance from record to record, the end of the input and
// the return to the start record.

#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <sstream>

namespace
{
// Moves a meteorological input along its records and keeps current_ as the date of the record in
// use. Opening reads the station headers, finds the start records and sets the first date.
// AdvanceRecord then picks the source by method: the regression file alone (2), the grid list (9),
// or the station files, followed for method 3 by the regression file. The station files must agree
// on the date after each advance, and with method 3 the regression record must match it too. The
// advances share atEnd_, which RewindInput clears along with the positions.
StationDate ToStationDate(const ModelDate& d)
{
    return StationDate{d.year, d.month, d.day, d.hour, d.minute};
}

std::string Number(double value)
{
    // Default stream format, so up to six significant digits and no trailing zeros: 512.5 gives
    // "512.5", where std::to_string would give "512.500000".
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

void meteointerpol::AnalyzeStationFile(int f)
{
    const std::size_t i = static_cast<std::size_t>(f);
    stations_[i].AnalyzeHeader(log_, name_, s_.stationFileNames[i], s_.additionalColumns[i],
                               s_.stationNodata);
}

void meteointerpol::FindStartRecord(int f)
{
    // The model step is handed over before the search for the start record.
    stations_[static_cast<std::size_t>(f)].SetModelStep(modelStep_, modelStepFrom_);
    stations_[static_cast<std::size_t>(f)].FindStartRecord(ToStationDate(start_));
}

// The slope conversion multiplies in place, so this must run once per set-up: 90 degrees become
// about 1.5708, and a second pass would scale the radians again. The first file's start record
// supplies current_.
void meteointerpol::OpenStationFiles()
{
    for (int f = 0; f < s_.stationFileCount; ++f)
    {
        AnalyzeStationFile(f);
        // The comparison needs the headers of files 0 and 1, so it waits until the second has been
        // analyzed; with a single file it is skipped.
        if (f == 1)
            CompareStationFiles();
        FindStartRecord(f);
        CheckStationRecords(f);
        stations_[static_cast<std::size_t>(f)].SetCapacity();
    }
    // Degrees to radians with the constant the anisotropy set-up has always used.
    s_.anisotropySlope *= 0.017453292519944444;
    const StationDate& d = stations_[0].Date();
    current_ = ModelDate{d.minute, d.hour, d.day, d.month, d.year};
}

void meteointerpol::CheckStationRecords(int f)
{
    StationTable& table = stations_[static_cast<std::size_t>(f)];
    // The model's step; without "timestep =" the driver takes the first input's record
    // interval. A file whose interval at the start differs from the model's step is reported
    // by the driver as such (code 1523), not record by record here.
    const std::int64_t interval = table.IntervalMinutes();
    // Without a model step the file's own interval is used, so the test below can then never skip
    // the check.
    const std::int64_t step = timeStepMinutesModel_ > 0 ? timeStepMinutesModel_ : interval;
    // With a model step of 60 and an interval of 1440 minutes the check is skipped. An interval of
    // 0 or less does not skip it.
    if (interval > 0 && interval != step)
        return;
    table.CheckModelTime(step, endIndex_, ToStationDate(end_));
}

void meteointerpol::CompareStationFiles()
{
    const StationTable& first = stations_[0];
    const StationTable& second = stations_[1];
    const std::string head = "\n------- Error 73 in Interpolation input data ---------\n";
    const std::string tail = "------- Program terminated due to input data error ---------\n\n";
    // The counts are compared first because the loop below uses one index for both tables.
    if (first.StationCount() != second.StationCount())
        Fail(log_, errc::MeteoStationFilesDiffer,
             head + "meteorological station files " + second.FileName() + " \nand " +
                 first.FileName() + " contain a different number of stations \n(" +
                 std::to_string(second.StationCount()) + " and " +
                 std::to_string(first.StationCount()) + ", resp.)\n" +
                 "these data has to be identical in both files for interpolation method 6\n" +
                 tail);
    // Station arrays count from 1. Values are compared exactly, without tolerance, so altitudes of
    // 500 and 500.01 already differ; the first differing station is the one reported.
    for (int m = 1; m <= first.StationCount(); ++m)
    {
        const std::size_t k = static_cast<std::size_t>(m);
        if (first.Altitude()[k] == second.Altitude()[k] && first.X()[k] == second.X()[k] &&
            first.Y()[k] == second.Y()[k])
            continue;
        Fail(log_, errc::MeteoStationFilesDiffer,
             head + "Altitude and/or coordinates of station " + std::to_string(m) +
                 " are different in\nmeteorological station files " + second.FileName() +
                 "\nH: " + Number(second.Altitude()[k]) + ",\tX: " + Number(second.X()[k]) +
                 "\tY: " + Number(second.Y()[k]) + "\nand\n" + first.FileName() +
                 "\nH: " + Number(first.Altitude()[k]) + ",\tX: " + Number(first.X()[k]) +
                 "\tY: " + Number(first.Y()[k]) + "\n" +
                 "These data has to be identical in both files for interpolation method 6\n" +
                 tail);
    }
}

void meteointerpol::ReadStationBlock(int f)
{
    stations_[static_cast<std::size_t>(f)].ReadBlock();
}

void meteointerpol::AdvanceStationFile(int f)
{
    StationTable& table = stations_[static_cast<std::size_t>(f)];
    // Taken before the advance to tell whether this file raised atEnd_. If an earlier file already
    // did so in the same pass, this one is not recorded, and endedByData_ keeps the first file
    // found.
    const bool wasAtEnd = atEnd_;
    table.Advance(endIndex_, atEnd_);
    // The data of this file ended before the model's end date (its end marker became current).
    if (!wasAtEnd && atEnd_ && endedByData_ < 0 && table.Date().year == 0 &&
        table.Date().month == 0 && table.Date().day == 0)
        endedByData_ = f;
}

void meteointerpol::OpenRegressionFile()
{
    regressionFile_.FindStart(log_, name_, s_.regressionFileNames[1], ToStationDate(start_));
    regression_ = regressionFile_.AsRegression();
    if (s_.method == 2)
    {
        // The date from this file is used to the hour, with the minute set to 0. Method 3 leaves
        // current_ alone here, since its date comes from the station file.
        const StationDate& d = regressionFile_.Date();
        current_ = ModelDate{0, d.hour, d.day, d.month, d.year};
    }
}

void meteointerpol::AdvanceRegressionFile()
{
    // For method 3 this is the station record's date, which AdvanceRecord has just set; the
    // comparison below relies on that order.
    const ModelDate noted = current_;
    const bool wasAtEnd = atEnd_;
    regressionFile_.Advance(endIndex_, end_.minute, s_.method == 2, atEnd_);
    const StationDate& d = regressionFile_.Date();
    if (s_.method == 2)
    {
        // At the end, current_ becomes all zeros only if the file stands on a zero date; otherwise
        // it keeps the last record's date. The coefficients in regression_ are likewise not
        // replaced once atEnd_ is set.
        if (!atEnd_)
            current_ = ModelDate{0, d.hour, d.day, d.month, d.year};
        else if (d.year == 0 && d.month == 0 && d.day == 0)
            current_ = ModelDate{0, 0, 0, 0, 0};
    }
    if (!atEnd_)
        regression_ = regressionFile_.AsRegression();
    // Method 3: the regression record must have the date of the station record. An input
    // that has already ended (by its station file) has nothing to compare.
    if (s_.method != 3 || wasAtEnd)
        return;
    // Minutes are left out: a station record of 6:30 matches a regression record of 6 h on the
    // same day. A regression file that reaches a zero date while the station record has a real one
    // fails here.
    if (d.year == noted.year && d.month == noted.month && d.day == noted.day &&
        d.hour == noted.hour)
        return;
    auto date = [](std::int64_t dd, std::int64_t mo, std::int64_t y, std::int64_t h)
    {
        return std::to_string(dd) + "." + std::to_string(mo) + "." + std::to_string(y) + " " +
               std::to_string(h);
    };
    Fail(log_, errc::MeteoDateMismatch,
         "-----------------------------------------------------------------------------\n"
         "error in date column of " +
             name_ + " for IDW*Regress \n\nDate from station/regress file " +
             stations_[0].FileName() + ":\n" +
             date(noted.day, noted.month, noted.year, noted.hour) +
             " h\n\nbut date from regres file " + regressionFile_.FileName() + ":\n" +
             date(d.day, d.month, d.year, d.hour) +
             " h\n\n-----------------------------------------------------------------------------"
             "\n");
}

void meteointerpol::AdvanceRecord()
{
    if (s_.method == 2)
    {
        AdvanceRegressionFile();
        return;
    }
    if (s_.method == 9)
    {
        AdvanceGridList();
        // ModelDate is filled from minute up to year, the reverse of StationDate, so the fields
        // are listed one by one.
        current_ = ModelDate{listDate_.minute, listDate_.hour, listDate_.day, listDate_.month,
                             listDate_.year};
        return;
    }
    if (!IsStationMethod())
        return;
    for (int f = 0; f < s_.stationFileCount; ++f)
    {
        AdvanceStationFile(f);
        // File 0 sets the date that CheckFileDates holds the other files against.
        if (f == 0)
        {
            const StationDate& d = stations_[0].Date();
            current_ = ModelDate{d.minute, d.hour, d.day, d.month, d.year};
        }
    }
    // Runs before the regression file moves, so a disagreement among the station files is reported
    // first.
    CheckFileDates();
    if (s_.method == 3)
        AdvanceRegressionFile();
}

void meteointerpol::CheckFileDates()
{
    const StationDate now = ToStationDate(current_);
    bool same = true;
    // One deviating file is enough to fail. A file on its zero-dated end marker deviates while
    // another still has a real date; if all reach the marker together, the dates agree and the
    // check passes.
    for (int f = 0; f < s_.stationFileCount; ++f)
        same = same && stations_[static_cast<std::size_t>(f)].Date() == now;
    if (same)
        return;
    // One entry for the failure, then one per station file with its date, then an empty one.
    std::string message = "error reading date from stationfiles:";
    std::vector<std::string> lines;
    for (int f = 0; f < s_.stationFileCount; ++f)
    {
        const StationTable& t = stations_[static_cast<std::size_t>(f)];
        const StationDate& d = t.Date();
        lines.push_back("file " + t.FileName() + ": YYYY=" + std::to_string(d.year) +
                        ", MM=" + std::to_string(d.month) + ", DD=" + std::to_string(d.day) +
                        ", HH=" + std::to_string(d.hour) + " mm=" + std::to_string(d.minute));
        message += "\n" + lines.back();
    }
    if (log_)
    {
        // The failure is noted as one text with line breaks, while the log gets a separate entry
        // per file. Without a log the exception is still thrown.
        log_->NoteFatal(message);
        *log_ << "FATAL: error reading date from stationfiles:" << kEndEntry;
        for (const std::string& line : lines)
            *log_ << line << kEndEntry;
        *log_ << kEndEntry;
    }
    throw errc::MeteoStationFilesDiffer;
}

void meteointerpol::RewindInput()
{
    // endedByData_ must return to -1, because AdvanceStationFile records an ending file only while
    // it is negative.
    atEnd_ = false;
    endedByData_ = -1;
    endWarned_ = false;
    // Method 3 rewinds here and again in the station loop below; moving only one of the two would
    // make their dates disagree at the next advance.
    if (s_.method == 2 || s_.method == 3)
        regressionFile_.Rewind();
    if (s_.method == 2)
        current_ = start_;
    if (s_.method == 9)
    {
        // The list is closed before its read position and date go back to the start.
        CloseGridList();
        listReadPosition_ = listStartPosition_;
        listDate_ = ToStationDate(start_);
    }
    if (!IsStationMethod())
        return;
    for (int f = 0; f < s_.stationFileCount; ++f)
        stations_[static_cast<std::size_t>(f)].Rewind(ToStationDate(start_));
}
