#pragma once
// RegressionFile: the elevation-regression parameters of a meteorological input per time step
// (interpolation methods 2 and 3), read from a prepared file in text or binary form.
//
// Text form: the first line begins with the characters 'j', 'r', any character, 'm', 'o' (the
// rest of the line is free); every further line holds year, month, day, hour and the 11 values,
// whitespace-separated; whatever follows them on a line (lines up to 2400 characters) is skipped.
// Binary form: any other file; records of 120 bytes: year, month, day, hour as signed 64-bit
// integers, then the 11 values as IEEE 754 doubles, in this machine's byte order. A binary file
// whose size is not a whole number of records is refused (code 49).
// In both forms a year up to 999 gets 1900 added and a record with year, month and day all 0
// ends the data. Text lines before the start record that hold no record (a title) are passed
// over, blank lines are skipped anywhere; data that end before the model's end date (the end of
// the file, an end marker or a line that is no record) end the run with code 1415. The 11 values, in order: intercept and slope below the lower inversion, the
// lower inversion, intercept and slope between the inversions, the upper inversion, intercept
// and slope above it, the trend intercept and its x and y coefficients.
//
// Records are read in blocks of kCapacity: the file is reopened at its byte offset, read and
// closed once per block, so no file stays open between steps.

#include "meteo/interpolation.h"
#include "meteo/stationtable.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;

class RegressionFile
{
  public:
    static constexpr std::int64_t kCapacity = 15420;
    static constexpr std::int64_t kRecordBytes = 120;

    struct Record
    {
        StationDate date;
        std::array<double, 12> values{}; // 1..11
    };

    // Opens the file, recognises its form and finds and loads the record dated start (year,
    // month, day and hour). Codes: 49 the file cannot be opened or is no whole number of binary
    // records, 50 it cannot be closed, 51 the start date is not in it.
    void FindStart(DiagnosticsLog* log, const std::string& inputName, const std::string& fileName,
                   const StationDate& start);
    // Makes the next record current. endIndex is the model's end index, endMinute the minute of
    // the end date; with endsInput (method 2) the input ends when the current date reached the
    // end index. atEnd is the input's end flag, set here and honoured when already set.
    void Advance(std::int64_t endIndex, std::int64_t endMinute, bool endsInput, bool& atEnd);
    // Returns to the start record: the next Advance makes it current again.
    void Rewind();

    bool IsText() const { return text_; }
    const std::string& FileName() const { return fileName_; }
    // The current record's date (minute 0) and values.
    const StationDate& Date() const { return current_.date; }
    void SetDate(const StationDate& d) { current_.date = d; }
    const Record& Current() const { return current_; }
    // The current values as a regression (the missing trend is the caller's value).
    interp::Regression AsRegression() const;
    std::int64_t Capacity() const { return capacity_; }
    void SetCapacity(std::int64_t capacity) { capacity_ = fullCapacity_ = capacity; }

  private:
    [[noreturn]] void Fail(int code, const std::string& message) const;
    void ReadBlock();
    // Reads one record at the file's position. Text form: blank lines are skipped; a line
    // without a date and the 11 values (or an end marker) is NoRecord.
    enum class ReadResult
    {
        Record,
        NoRecord,
        End
    };
    ReadResult ReadRecord(std::FILE* file, Record& r) const;

    DiagnosticsLog* log_ = nullptr;
    std::string inputName_, fileName_;
    bool text_ = false;
    Record current_;
    std::vector<Record> block_; // 1..capacity_
    std::int64_t capacity_ = kCapacity;
    std::int64_t fullCapacity_ = kCapacity;
    std::int64_t blockIndex_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t startPosition_ = 0;
    StationDate startDate_;       // the start record's date
    bool unreadableLine_ = false; // the block ended at a line that is no record
};
