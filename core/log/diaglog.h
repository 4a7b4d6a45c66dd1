#pragma once
// The diagnostics log: the one channel for progress lines, warnings and errors.
//
// An entry is a chain of inserts ended by the text kEndEntry ("[end-entry]"); a text insert that begins with
// a level prefix ("FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "SKIP: ") gives the entry
// its level (0..5), an entry without prefix has level 4. Only the first process writes: every
// entry to the console (prefix and marker removed), and entries whose level is at most the
// threshold as one <line> element of the XML diagnostics file (Delft-FEWS PI diagnostics 1.2).
//
// Not thread-safe: entries from inside a parallel loop are written in a critical section.

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>

// The insert that ends an entry: log << "INFO: " << text << kEndEntry.
inline constexpr const char* kEndEntry = "[end-entry]";

class DiagnosticsLog
{
  public:
    // fileName empty stands for "Talvo_Diag.xml"; threshold 0..4. Throws 320 when the file
    // opens neither under its name nor under the default name. console is standard output
    // unless a test hands in another stream.
    DiagnosticsLog(const std::string& fileName, int threshold, std::ostream* console = nullptr);
    ~DiagnosticsLog();
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    DiagnosticsLog& operator<<(const char* text);
    DiagnosticsLog& operator<<(const std::string& text);
    DiagnosticsLog& operator<<(int value);
    DiagnosticsLog& operator<<(long value);
    DiagnosticsLog& operator<<(double value);
    DiagnosticsLog& operator<<(decltype(std::setw(0)) width);
    DiagnosticsLog& operator<<(decltype(std::setfill('0')) fill);

    // Ends the XML document and closes the file; further entries reach the console only.
    void Close();
    // Flushes both outputs.
    void Flush();

    const std::string& FileName() const { return fileName_; }
    // The message of the last failure raised through Fail (without "FATAL: "), on every
    // process: the processes other than the first write nothing else, and their top level puts
    // it on standard error.
    const std::string& LastFatal() const { return lastFatal_; }
    void NoteFatal(const std::string& message) { lastFatal_ = message; }
    int Threshold() const { return threshold_; }

    // The file name a process uses for a given name (empty = default), as the log forms it.
    static std::string XmlFileName(const std::string& given, bool distributed, int rank);
    // Whether path may be replaced by a new diagnostics file: it does not exist, is empty, or
    // begins with the XML declaration an earlier run's file begins with.
    static bool IsEarlierDiagnosticsFile(const std::string& path);
    // A text piece as it is written into the description attribute (the end marker handled by
    // the caller): escapes, line breaks to ";", runs of "-" shrunk to "--", and bytes that would
    // make the file ill-formed (invalid UTF-8, control characters other than tab) to "?".
    static std::string EscapeForXml(const std::string& text);

  private:
    bool FileGood() const;
    void FileSide(std::string text);
    void BeginEntry();
    void EntryStartForValue();
    void WriteToFile(const std::string& s);
    template <class T> DiagnosticsLog& InsertNumber(T value);

    int rank_ = 0;
    int processCount_ = 1;
    bool distributed_ = false;
    std::ofstream xmlFile_;
    std::ostream* console_;
    bool awaitingEntry_ = true;
    bool suppressed_ = false;
    int entryLevel_ = 0;
    std::string fileText_;
    std::string fileName_;
    int threshold_ = 4;
    bool open_ = false; // the document was started and not yet closed
    std::string lastFatal_;
};
