#pragma once
// The pieces of grid and stack input that modelobject::ReadGrid and modelobject::ReadStack share:
// opening with retries, recognising the form of a file from its first bytes, a buffered reader
// of the numbers of text files, the header of text grids, the test whether a file matches the
// model domain, and the size checks that keep a damaged header from allocating or reading more
// than the file holds.
//
// Nothing here is collective: the first process (or a process reading alone) uses it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;
struct ModelDomain;

// Forms of grid and stack files. The numbers of the binary, text and netCDF forms are those that
// the stack reader and the grid reader hand to the other processes.
enum class GridFileForm : int
{
    Unknown = -1,
    BinarySingle = 0, // 12 header floats, then the cells as 4-byte floats
    Text = 1,         // "ncols ..." text grid or "stack_ncols ..." text stack
    BinaryDouble = 2, // 12 header doubles, then the cells as 8-byte doubles
    Gif = 3,          // GIF87a / GIF89a image
    Netcdf = 10,      // netCDF classic or HDF5-based netCDF-4
};

// Closes a C stream; for files read to the end and closed on failure paths.
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Wait between two attempts to open a grid file, in milliseconds.
inline constexpr int kGridOpenRetryWaitMs = 200;
// Attempts to open a grid file after the first one fails.
inline constexpr int kGridOpenRetries = 5;

// Opens path for binary reading. A file that cannot be opened is tried again kGridOpenRetries
// times, each failure logged as "FATAL: error opening <path>. Will try again in <wait> ms...
// (retriesleft = <r>)" (r = 5..1) and followed by a wait of waitMs; when the last attempt fails:
// "FATAL: still error opening <path> - no retry.", code 21.
FileHandle OpenGridFileWithRetries(DiagnosticsLog* log, const std::string& path,
                                   int waitMs = kGridOpenRetryWaitMs);

// True when the first bytes of a file (a NUL-terminated buffer of at least 5 bytes whose
// unread bytes are 0) mark a netCDF file: at least three bytes before the first zero byte and
// "HDF" at byte 1 (netCDF-4) or "CDF" at byte 0 (classic).
bool HasNetcdfSignature(const char* firstBytes);

// Recognises a grid file from its first bytes, in this order: netCDF; a text grid beginning
// exactly "ncol" or "NCOL"; a binary double grid (12 doubles whose sixth is -9999); a binary
// single grid (6 floats whose sixth is -9999); a GIF image ("GIF8"). The file position is left
// undefined.
GridFileForm RecogniseGridFile(std::FILE* file);
// What the first bytes of a grid file of no known form are, to follow its name in the message:
// " (it begins with a UTF-8 byte-order mark: ...)", or " (its first bytes: "...")".
std::string UnknownGridFormText(std::FILE* file);

// Numbers and words of a text file, read through a buffer of its own. A number is scanned as
// "%lf" scans it: leading white space is skipped and the longest prefix that converts is taken;
// what follows it stays for the next read. A run of more than kLongestNumber non-blank
// characters is not a number: it is refused whole, never split into two.
class TextNumberReader
{
  public:
    // Reads file from its current position on; the file must stay open while the reader is used
    // and must not be read by anything else meanwhile.
    explicit TextNumberReader(std::FILE* file);
    // Reads size bytes held in memory (bytes must stay while the reader is used), as a file of
    // these bytes would be read.
    TextNumberReader(const char* bytes, std::size_t size);
    TextNumberReader(const TextNumberReader&) = delete;
    TextNumberReader& operator=(const TextNumberReader&) = delete;
    // Skips one whitespace-delimited word; false when the file ends before one.
    bool SkipWord();
    // Longest run of non-blank characters that is scanned as a number.
    static constexpr std::size_t kLongestNumber = 512;

    // Scans one number; false when none converts or the run of non-blank characters at the
    // position is longer than kLongestNumber (the file position is then undefined).
    bool NextNumber(double& value);
    // Bytes of the file not yet consumed, counted from the current position (reads to the end of
    // the file once to know it).
    std::uint64_t RemainingBytes();
    // Reads the next whitespace-delimited word (at most kLongestNumber characters kept); false
    // when the file ends before one.
    bool NextWord(std::string& word);
    // Skips blanks, tabs and carriage returns, not line ends; true when the line (or the file)
    // ends there.
    bool AtLineEnd();
    // Skips every kind of white space, empty lines included; true when the file ends there.
    bool AtFileEnd();
    // Reads the numbers of one line (a text grid row): stores the first count of them into
    // values and returns how many the line holds. Blank lines before it are skipped. stopped is
    // set when a word of the line is no number (the count then ends before it).
    std::size_t ReadLineValues(double* values, std::size_t count, bool& stopped);
    // Appends every byte not yet consumed to bytes (the file to its end); the reader is at the
    // end afterwards.
    void ReadRest(std::vector<char>& bytes);
    // Offset in the file (in the bytes in memory) of the first byte not yet consumed.
    std::uint64_t Offset() const;

  private:
    // Makes at least wanted bytes available from begin_ on, unless the file ends first.
    void Fill(std::size_t wanted);
    void SkipSpace();

    std::FILE* file_;
    std::vector<char> buffer_;
    const char* data_ = nullptr; // buffer_, or the bytes in memory
    std::size_t begin_ = 0;      // first unconsumed byte in buffer_
    std::size_t end_ = 0;        // one past the last byte read into buffer_
    bool eof_ = false;
};

// How the cells of a text grid were read (ReadTextRows): the first row that fails, 0 for none,
// with the values it holds before a word that is no number (stopped) or in all; and whether text
// follows the last row, with what ReadLineValues finds in the row it starts.
struct TextRowsRead
{
    int failedRow = 0;
    bool stopped = false;
    std::size_t found = 0;
    bool moreRows = false;
    bool moreStopped = false;
    std::size_t moreFound = 0;
};

// Reads rows 1..rows of rowValues values each from text on (one line per row, as
// ReadLineValues reads them one after the other) into rowStart[1..rows], then tells whether
// anything but white space follows. The rest of the file is read into memory, the row
// boundaries are found in one pass over it, and the rows are scanned on the threads
// (ForEachRow): the values, and the first failure in row order, are those of the row-by-row
// read. Nodata is not replaced here.
TextRowsRead ReadTextRows(TextNumberReader& text, const std::vector<double*>& rowStart, int rows,
                          std::size_t rowValues);

// A byte buffer kept by the calling thread from one text grid read to the next, emptied: fresh
// pages cost a fault each on first touch (dear on virtual machines), so the text of every grid
// after the first goes into memory already touched. It holds as many bytes as the largest text
// read on the thread.
std::vector<char>& TextBytesBuffer();

// Where rows 1..rows of a text grid's cells lie in its bytes as ReadLineValues reads them one
// after the other: row r is bytes [begin[r], end[r]) (blank lines before it skipped; a line
// end after a vertical tab or form feed does not end a row), and rest is where the last row
// ends. Found in one pass that looks at line ends and the blanks before them.
struct TextRowSpans
{
    std::vector<std::size_t> begin;
    std::vector<std::size_t> end;
    std::size_t rest = 0;
};
TextRowSpans FindTextRows(const char* data, std::size_t size, int rows);

// Scans rows first..last of spans (found for at least last rows) into rowStart[first..last]
// on the threads (ForEachRow); the first of them that fails, with its values, is returned.
TextRowsRead ScanTextRows(const char* data, const TextRowSpans& spans, int first, int last,
                          const std::vector<double*>& rowStart, std::size_t rowValues);

// Replaces bytes by bytes [begin, end) of the file at path; false when the file cannot be
// opened or ends before end.
bool ReadFileBytes(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   std::vector<char>& bytes);

// Sets read's moreRows, moreStopped and moreFound from what follows the last row of spans.
void CheckTextAfterRows(const char* data, std::size_t size, const TextRowSpans& spans,
                        TextRowsRead& read);

// Header buffer of a read grid: values 1..12 (index 0 unused) of a binary file, values 1..6 of
// a text file (ncols, nrows, xllcorner, yllcorner, cellsize, nodata value).
using ReadHeader = std::array<double, 13>;

// Reads the six word-number pairs of a text grid header into header[1..6]. The words must be
// "ncols", "nrows", "xllcorner", "yllcorner", "cellsize" and "nodata_value" in this order, in
// any case. Returns 0, or the number 1..6 of the first pair that cannot be read or whose word
// is another (badWord then holds it).
int ReadTextGridHeader(TextNumberReader& text, ReadHeader& header, std::string* badWord = nullptr);
// The header word expected at position 1..6.
const char* TextGridHeaderWord(int position);

// Returns 0 when header values 1..6 can describe a grid of their own: ncols and nrows at least 1
// and below 2^31, finite corners, a finite cell size that is a positive normal number (a
// subnormal one cannot be divided by), a finite nodata value. Otherwise the number (1..6) of
// the first value that cannot.
int CheckGridHeaderValues(const ReadHeader& header);
// Returns 0 when the corners, the cell size and the nodata value (values 3..6) are finite and
// the cell size is a positive normal number, else the number of the first value that is not.
int CheckHeaderGeometry(const ReadHeader& header);

// Whether the extent of a grid with this header (checked by CheckGridHeaderValues) is finite,
// and the positions of the model's cells, counted in the file's cells from the file's corner,
// are finite, so that resampling stays finite.
bool HasFiniteExtent(const ReadHeader& header, const ModelDomain& domain);

// Whether a file with this header (corners already floored) matches the model domain: equal
// whole ncols and nrows, equal whole corners, the same cell size (to a relative 1e-9: a size one
// rounding unit off is the same), and a nodata value not greater than the model's. Other files
// are resampled.
bool IsRegularGrid(const ReadHeader& header, const ModelDomain& domain);

// Whether count values of elementBytes bytes each fit into available bytes (no overflow for any
// count).
bool ValuesFit(std::uint64_t available, long double count, std::uint64_t elementBytes);

// Size of an open file in bytes (its position is kept); 0 when it cannot be told.
std::uint64_t FileSize(std::FILE* file);

// The last count characters of text (all of it when shorter).
std::string LastCharacters(const std::string& text, std::size_t count);

// A cell of a read file: row, and index 0..rowValues-1 within the row; row 0 for none.
struct CellPosition
{
    int row = 0;
    std::size_t index = 0;
};

// One pass over rows first..last of rowValues values each: values equal to from become to (a
// file's nodata value becomes the model's), and the first value that is not finite (NaN or
// infinity) is returned. Rows run on the threads (ForEachRow).
CellPosition ReplaceAndFindNonFinite(const std::vector<double*>& rowStart, int first, int last,
                                     std::size_t rowValues, double from, double to);

// How a binary read ended: the first row not read whole, and the first value that is not finite
// (the read stops at the batch that holds it); 0 and none when all went well.
struct BinaryRowsRead
{
    int shortRow = 0;
    CellPosition nonFinite;
};

// Reads rows first..last of rowValues values each, stored one after the other in a binary file
// from byte offset on, into rowStart[first..last] (rows of rowValues doubles each; 4-byte floats
// are widened), and replaces fileNodata by modelNodata in them. Doubles go straight into the
// rows with vectored reads, floats through a buffer; about a megabyte per call, checked for
// values that are not finite while still in the cache. The file position is not used (a stream
// without a descriptor is read through the stream).
BinaryRowsRead ReadBinaryRows(std::FILE* file, std::uint64_t offset,
                              const std::vector<double*>& rowStart, int first, int last,
                              std::size_t rowValues, bool single, double fileNodata,
                              double modelNodata);

// The header step of a grid read on an open file of a recognised text or binary form (netCDF
// and GIF take the model domain): reads header values 1..12 (text: 1..6), floors the corners,
// and checks that the header describes a finite grid that the file is long enough to hold.
// text receives the reader of a text grid, positioned at its first cell. Returns whether the
// file matches the model domain (IsRegularGrid). Failures log one entry and throw 22.
bool ReadGridFileHeader(DiagnosticsLog* log, std::FILE* file, GridFileForm form,
                        const std::string& path, const ModelDomain& domain, ReadHeader& header,
                        std::unique_ptr<TextNumberReader>& text);

// The form of a stack file from its first bytes and its header in header[1..12]: netCDF (the
// model domain as header), text ("stack" and 12 word-number pairs, text receives the reader),
// binary double or single (the sixth of 12 values is -9999). Refusals log and throw 22.
GridFileForm ReadStackFileHeader(DiagnosticsLog* log, std::FILE* file, const std::string& path,
                                 const ModelDomain& domain, ReadHeader& header,
                                 std::unique_ptr<TextNumberReader>& text);
