#pragma once
// StationTable: one meteorological station file of an input, its stations and its current
// record, read through a buffered block of records.
//
// File format (text, whitespace-separated items):
//   line 1   free text, skipped (any length)
//   line 2   four date-column heads made only of the letters Y, M, D and H (YY MM DD HH,
//            YYYY MM DD HH, ...), optionally the head "mm" (a minute column), the heads of the
//            additional columns (their number comes from the input's section, not from the
//            file), then the altitude of each station
//   line 3   the same leading heads, then the x coordinate of each station
//   line 4   the same leading heads, then the y coordinate of each station
//   line 5   free text (column titles, station names), skipped
//   line 6.. one record per row: year, month, day, hour [, minute], the additional columns,
//            then one value per station; whatever follows the last value is skipped. Every
//            item lies on its row's line; blank lines between rows are skipped.
// The number of stations is the number of words on line 2 after the leading heads; lines 2 to
// 4 must each hold exactly one value per station. Numbers are whole words (ParseWholeNumber):
// "12,5" or "2O01" is refused, never read in part. A record's date must be a date (month 1-12,
// day 1-31, hour 0-24, minute 0-59) later than the record before it. A fault ends the run with
// code 49 naming the file, the line, the column and the word. A record with year, month and
// day all 0 ends the data (its values need not be there). Years up to 99 (also 0 and negative years) are
// dated 19xx when the record becomes current; year 0 with a nonzero month or day is 1900.
//
// Limits: line 2 at most kMaxHeaderLine characters; header words and additional-column words at
// most kMaxWord characters; line 5 and the rest of a record row at most RowLimit() - 1
// characters. Longer items are refused (code 49 naming the file), never cut into a miscount.
//
// Missing values: a value below -nodata or above +nodata is stored as -nodata - 1; the two
// bounds themselves are stored as read; so is a value that is not a number ("nan"). A value is valid
// when it is not below -nodata.
//
// Records are read in blocks of about 2 MiB: the file is opened in binary mode, positioned at
// the byte offset where the block starts, read with one read per block, parsed in memory and
// closed again, so no file stays open between steps.
//
// Several processes: the records are parsed once. The first process alone searches the start
// record, checks the model time and reads every block, and broadcasts the records and the
// cursor to the others (FindStartRecord, CheckModelTime and ReadBlock, and Advance where it reads
// a block, are then collective: every process calls them in the same order, as it advances the
// same inputs at the same steps). A failure of the first process's read ends every process
// with its code and message. The header is read by every process.
//
// Not thread-safe: the owner reads and advances between steps on its main thread; the cell loop
// only reads the current record.

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;
namespace stationtext
{
class FileText;
struct RowFault;
} // namespace stationtext

// The date of one record or of the current record: year, month, day, hour, minute.
struct StationDate
{
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;

    bool operator==(const StationDate& o) const
    {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute;
    }
    bool operator!=(const StationDate& o) const { return !(*this == o); }
    // Minute index in nominal years of 12 x 31 days (the measure of the model's end index).
    std::int64_t Index() const
    {
        return year * 535680 + month * 44640 + day * 1440 + hour * 60 + minute;
    }
};

// One buffered record of a station file: its date as read (the year not yet completed; minute
// 0 without a minute column) and its values, stations 1..n (index 0 unused).
struct StationRecord
{
    StationDate date;
    const double* values = nullptr; // n + 1 values inside the table's block
};

class StationTable
{
  public:
    // Longest line 2 of the header, in characters (without its line end).
    static constexpr std::size_t kMaxHeaderLine = 7999;
    // Longest header word or additional-column word, in characters.
    static constexpr std::size_t kMaxWord = 49;
    // Bytes of records per block: capacity = kBlockBytes / ((n + 1) x 8 + 40), at least 1.
    static constexpr std::int64_t kBlockBytes = 2097152;

    StationTable() = default;
    StationTable(const StationTable&) = delete;
    StationTable& operator=(const StationTable&) = delete;

    // Reads the header (lines 1 to 4): the minute flag, the station count, altitudes and
    // coordinates. inputName names the owning input in the log entries. Codes: 49 the file
    // cannot be opened or a header item is too long, 50 it cannot be closed, 103 it ends before
    // its second line.
    void AnalyzeHeader(DiagnosticsLog* log, const std::string& inputName,
                       const std::string& fileName, int additionalColumns, double nodata);
    // Searches the record dated start, loads it as the current record and notes the start and
    // read positions. One "." per month passed goes into the log (of the first process). Codes:
    // 49, 50, 51 (start date not in the file). Collective.
    void FindStartRecord(const StationDate& start);
    // The model's step in minutes and where it comes from (a key, a section, another input's
    // records), named by the failure of FindStartRecord when the file's records come at another
    // interval; 0 when not known.
    void SetModelStep(std::int64_t minutes, const std::string& from)
    {
        modelStep_ = minutes;
        modelStepFrom_ = from;
    }
    // Checks the records the run will use, from the start record (FindStartRecord first) to the
    // model's end, before the first step: record k must be dated start + k x stepMinutes (a
    // record missing, repeated or shifted, also by a clock change, is code 52 naming the input,
    // the file, the line and the expected date); a record in which every station is missing is
    // code 1416; a file whose data end before a record reaches endIndex (the model's end index,
    // as Advance compares it) is code 1415 naming its last date and end. Rows are checked as
    // the run reads them (codes 49). The cursor is left where FindStartRecord put it.
    // Collective.
    void CheckModelTime(std::int64_t stepMinutes, std::int64_t endIndex, const StationDate& end);
    // Sets the block capacity (records per block; 0: from kBlockBytes) and empties the block so
    // that the next advance reads it.
    void SetCapacity(std::int64_t capacity = 0);
    // Makes the next record current (see the .cpp for the end rules); endIndex is the model's
    // end index; atEnd is the input's end flag, set here and honoured when already set.
    // Collective where it reads a block (the same advances on every process read the same
    // blocks).
    void Advance(std::int64_t endIndex, bool& atEnd);
    // Returns to the start record: the next Advance makes it current again.
    void Rewind(const StationDate& start);
    // Refills the block from the read position (one read per block). Codes 49, 50. Collective.
    void ReadBlock();
    // Frees the stations and the block.
    void Clear();

    const std::string& FileName() const { return fileName_; }
    int AdditionalColumns() const { return additionalColumns_; }
    bool HasMinuteColumn() const { return hasMinuteColumn_; }
    int StationCount() const { return stationCount_; }
    // Stations 1..n (index 0 unused).
    const std::vector<double>& Altitude() const { return altitude_; }
    const std::vector<double>& X() const { return x_; }
    const std::vector<double>& Y() const { return y_; }
    std::vector<double>& OriginDistance() { return originDistance_; }
    // The current record's values, stations 1..n.
    const std::vector<double>& Values() const { return values_; }
    std::vector<double>& Values() { return values_; }
    const StationDate& Date() const { return date_; }
    // Minutes from the start record to the next record of the file (to the one before when the
    // start is the last); 0 when the file holds no other record. Set by FindStartRecord.
    std::int64_t IntervalMinutes() const { return intervalMinutes_; }
    // Minutes of a date from the calendar's epoch (hour 24 is hour 0 of the next day).
    static std::int64_t MinuteOf(const StationDate& d);
    // The date of such a minute (hour 0 to 23).
    static StationDate DateOfMinute(std::int64_t minute);
    // A date as "2003-03-05 12:00" for messages.
    static std::string DateText(const StationDate& d);
    // The date of a minute in the same form; with dayEndAs24 a day's end is hour 24 of the day
    // before (as files of daily records write it).
    static std::string MinuteText(std::int64_t minute, bool dayEndAs24);
    void SetDate(const StationDate& date) { date_ = date; }
    // 1 when all valid values of the current record are equal, or none is valid.
    std::int16_t UniformRecord() const { return uniformRecord_; }
    // Recomputes the uniform flag after the current values were changed in place.
    void RefreshUniformRecord()
    {
        double smallest = 0, largest = 0;
        bool any = false;
        for (std::size_t k = 1; k < values_.size(); ++k)
            if (values_[k] >= -nodata_)
            {
                smallest = any ? (values_[k] < smallest ? values_[k] : smallest) : values_[k];
                largest = any ? (values_[k] > largest ? values_[k] : largest) : values_[k];
                any = true;
            }
        uniformRecord_ = (any && smallest < largest) ? 0 : 1;
    }
    std::int64_t Capacity() const { return capacity_; }
    std::int64_t BlockIndex() const { return blockIndex_; }
    // Records of the block read (fewer than the capacity at the end of the file, or where the
    // rows are longer than the read of the block took them to be).
    std::int64_t Filled() const { return filled_; }
    std::int64_t ReadPosition() const { return readPosition_; }
    std::int64_t StartPosition() const { return startPosition_; }
    // Record i of the block, 1..Filled().
    StationRecord Record(std::int64_t i) const;
    // Characters of line 5 and of the rest of a record row: max(2400, 20 x n).
    std::size_t RowLimit() const;
    double Nodata() const { return nodata_; }
    // The missing code -nodata - 1.
    double Missing() const { return -nodata_ - 1; }

  private:
    // The stored form of a value read from the file.
    double Stored(double value) const
    {
        // Not-a-number fails both tests and is stored as missing too.
        return (value >= -nodata_ && value <= nodata_) ? value : Missing();
    }
    [[noreturn]] void Fail(int code, const std::string& message);
    void LoadCurrent(std::int64_t index, bool& atEnd);

    // The reads of the file behind FindStartRecord, CheckModelTime and ReadBlock.
    void FindStartRecordInFile(const StationDate& start);
    // Checks of CheckModelTimeInFile's rows: midnight written in one form through the file
    // (the first midnight's row offset and form are kept), and a value of at least one station.
    // A row is told by its file offset; its line is counted only when a message needs it, as
    // counting reads the file from its start.
    void CheckMidnightForm(const StationDate& d, std::int64_t rowOffset,
                           std::int64_t& midnightOffset, bool& midnightAs24);
    void CheckAnyStationValue(const std::vector<double>& values, const StationDate& d,
                              std::int64_t rowOffset);
    void CheckModelTimeInFile(std::int64_t stepMinutes, std::int64_t endIndex,
                              const StationDate& end);
    void ReadBlockFromFile();
    // True when several processes share the reads of the first (transport::Size() > 1).
    static bool Shared();
    // Runs read on the first process alone and passes its outcome to the others: a failure
    // (a code thrown) ends every process with the first process's code and message. Collective;
    // only where Shared().
    template <class Read> void OnFirstProcess(Read&& read);
    // Broadcasts the first process's cursor (dates, positions, the block's fill) to the others.
    // Collective; only where Shared().
    void ShareCursor();

    // The steps of AnalyzeHeader: line 2 read whole (line2: its offset in text), the heads and
    // the station count it gives, then lines 2 to 4 into altitude, x and y.
    std::string SecondLine(stationtext::FileText& text, std::size_t& line2);
    void CountStations(std::string line2);
    void ReadHeaderRows(stationtext::FileText& text, std::size_t line2);
    // The steps of FindStartRecord: past lines 1 to 5, then row by row to the start date.
    // Both return the buffer position after what they read.
    std::size_t SkipHeaderLines(stationtext::FileText& text, const StationDate& start);
    // before: the date of the row before the start row (hasBefore false when there is none).
    std::size_t FindStartRow(stationtext::FileText& text, std::size_t pos, const StationDate& start,
                             StationDate& before, bool& hasBefore);
    // records: what the records passed hold, appended to the message (empty when none).
    [[noreturn]] void FailStartMissing(const StationDate& start,
                                       const std::string& records = std::string());
    // The date of the row at pos, read without keeping its values; false at the end of the data
    // or at a row that cannot be read (reported when it is read as a record).
    bool PeekNextDate(stationtext::FileText& text, std::size_t& pos, StationDate& next);
    // A record row's date must be a date (month 1-12, day 1-31, hour 0-24, minute 0-59) later
    // than the row before it; else code 49 with the file and the line.
    void CheckRowDate(const StationDate& read, const stationtext::FileText& text,
                      const char* rowStart);
    // Code 49 for a record row that failed, with the file, the line, the column and the word.
    [[noreturn]] void FailRow(const stationtext::FileText& text,
                              const stationtext::RowFault& fault);
    // The line (from 1) of a byte offset of the file; only for failure messages.
    std::int64_t LineOf(std::int64_t offset) const;

    DiagnosticsLog* log_ = nullptr; // borrowed
    std::string failure_;           // the message of the last failure raised
    std::string inputName_;
    std::string fileName_;
    int additionalColumns_ = 0;
    bool hasMinuteColumn_ = false;
    int stationCount_ = 0;
    double nodata_ = 9999;
    std::vector<double> altitude_, x_, y_, originDistance_, values_;
    StationDate date_;
    std::int16_t uniformRecord_ = 0;

    // The block: dates and values of records 1..capacity_ (slot 0 unused), n + 1 values each.
    std::int64_t capacity_ = 0;
    std::int64_t blockIndex_ = 0;
    std::vector<StationDate> blockDates_;
    std::vector<double> blockValues_;
    std::int64_t readPosition_ = 0;    // byte offset where the next block starts
    std::int64_t startPosition_ = 0;   // byte offset of the start record's row
    std::int64_t filled_ = 0;          // records of the block read, 1..filled_
    std::int64_t rowBytes_ = 0;        // longest row seen, bytes (sizes the read of a block)
    StationDate previous_;             // the date of the last row read (year completed)
    std::int64_t intervalMinutes_ = 0; // record interval at the start, minutes
    std::int64_t modelStep_ = 0;       // SetModelStep: minutes, 0 when not known
    std::string modelStepFrom_;
    bool hasPrevious_ = false;
};
