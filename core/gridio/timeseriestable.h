#pragma once
// TimeSeriesTable: reader of the text time-series tables of the channel routing (observed
// discharge, inflows, abstraction inputs, the routing-only input).
//
// File format (text):
//   header   lines as long as the next line does not begin with a digit (at most 4096
//            characters each); the line holding the labels YY, MM, DD and HH names the date
//            columns, and when "mm" follows them the records carry a minute column. A file
//            whose first line begins with a digit has no header and no minute column.
//   records  year, month, day, hour [, minute] (integers), then the values (numbers),
//            separated by any white space: a record may be wrapped over several lines, but
//            each record begins on a new line and the line of its last value holds nothing
//            else. The number of values is that of the first record line; every record must
//            have as many. Blank lines are skipped.
//   end      the data end when fewer than 10 bytes, or only white space, remain.
//
// A table can be far larger than memory allows: the reader keeps one block of records, sized by
// a byte budget (value columns x 8 + 16 bytes per record, at least one record), and re-opens
// the file at the saved position for each block, so any number of tables can be read side by
// side without holding files open. A block is read in a few large reads and parsed in memory.
//
// Status: 0 not opened, 1 more blocks to read, 2 the whole file has been read, 3 the file cannot
// be opened, 4 no record left, 5 format error. A malformed record sets status 5, which stays
// (it never turns into the end-of-table status 4) and is logged as an ERROR entry naming the
// file and the line the record begins on; the records before it in the block can still be stepped through.
//
// Not thread-safe; one object per table.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

class TimeSeriesTable
{
  public:
    static constexpr int kNotOpened = 0;
    static constexpr int kMoreBlocks = 1;
    static constexpr int kAllRead = 2;
    static constexpr int kCannotOpen = 3;
    static constexpr int kNoRecordLeft = 4;
    static constexpr int kFormatError = 5;
    // Longest header line, in characters.
    static constexpr std::size_t kMaxHeaderLine = 4096;

    TimeSeriesTable() = default;
    // Stores the arguments and opens the table (see Open). log may be null: then nothing is
    // logged and failures show only in the status and the thrown codes.
    TimeSeriesTable(const std::string& fileName, int keptSetting, std::int64_t bufferBytes,
                    DiagnosticsLog* log = nullptr);
    ~TimeSeriesTable() = default;
    TimeSeriesTable(const TimeSeriesTable&) = delete;
    TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

    // Reads the header and the first block. Returns 0 when the table was opened before, 3 when
    // the file cannot be opened, 5 when a header line cannot be read (the status says the
    // same), else the number of header lines. A first record line that cannot be read throws
    // 201 (errc::TimeSeriesFirstRecord) after a FATAL entry.
    int Open(const std::string& fileName, int keptSetting, std::int64_t bufferBytes,
             DiagnosticsLog* log = nullptr);
    // Reads the next block when the status is 1 (the current block is dropped).
    void ReadBlock();
    // Moves to the next record, reading the next block when the buffer is used up. Returns true
    // when a record is current; false at the end (status 4) or after an error (status 3 or 5,
    // which stay).
    bool Next();
    // Sets or moves the current record within the buffer; a position outside -1 .. records in
    // buffer - 1 is ignored. After SetRecord(-1) only Next may follow.
    void SetRecord(std::int64_t index);
    void MoveRecord(std::int64_t delta);
    // The current record's date (minute 0 without the minute column); all 0 when no record is
    // current.
    void GetDate(int& year, int& month, int& day, int& hour, int& minute) const;
    // The line of the file (from 1) on which the current record begins; 0 when no record is
    // current.
    std::int64_t CurrentLine() const;
    // The current record's value of column 0..ValueColumns() - 1; kNodata (-9999) for any other column
    // or when no record is current.
    double GetValue(int column) const;
    // Frees the records and texts; the object is as newly constructed (status 0).
    void Clear();

    int Status() const { return status_; }
    std::int64_t RecordsInBuffer() const { return recordsInBuffer_; }
    std::int64_t CurrentRecord() const { return currentRecord_; }
    std::int64_t ValueColumns() const { return valueColumns_; }
    std::int64_t BlockCapacity() const { return capacity_; }
    bool MinuteColumn() const { return minuteColumn_; }
    int KeptSetting() const { return keptSetting_; }
    const std::string& FileName() const { return fileName_; }
    // The last header line read.
    const std::string& HeaderText() const { return headerText_; }
    // Bytes held for records (within the byte budget whenever it allows one record).
    std::size_t RecordBytes() const;

  private:
    // The date of one record and its line counted from the block's first line, packed so that
    // a record stays within the budgeted 16 + 8 x values bytes.
    struct RecordDate
    {
        std::int32_t year;
        std::int16_t month;
        std::int16_t day;
        std::int16_t hour;
        std::int16_t minute;
        std::int32_t lineInBlock;
    };

    void ReadBlockFromFile();
    // Opens the file (unbuffered) at the data position; null, with the status and an ERROR
    // entry set, when it cannot be opened or positioned.
    std::FILE* OpenAtDataPosition();
    // Sizes the reads from the file after the bytes one record takes.
    void SizeChunk(double bytesPerRecord);
    void LogError(const std::string& message) const;

    std::string fileName_;
    DiagnosticsLog* log_ = nullptr; // borrowed
    std::int64_t recordsInBuffer_ = 0;
    std::int64_t currentRecord_ = -1;
    std::int64_t valueColumns_ = 0;
    bool minuteColumn_ = false;
    std::int64_t bufferBytes_ = 0;
    int keptSetting_ = 0;           // stored for the owner
    std::int64_t dataPosition_ = 0; // byte offset where the next block starts
    std::int64_t dataLine_ = 0;     // line number (from 1) at dataPosition_
    std::int64_t blockLine_ = 0;    // line number (from 1) where the current block starts
    std::int64_t fileEnd_ = 0;      // size of the file in bytes
    int status_ = kNotOpened;
    std::string headerText_;
    std::int64_t capacity_ = 0;     // records per block
    std::size_t chunkBytes_ = 0;    // size of one read from the file
    std::vector<RecordDate> dates_; // capacity_ records
    std::vector<double> values_;    // capacity_ x valueColumns_ values
};
