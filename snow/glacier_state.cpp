// The snow model's section of the state file: the contents of the three glacier storages of
// every sub-basin, so that the glacier runoff continues across a restart.
//
// Layout: "[snow_model]", "<n> (number of subasins)", then per sub-basin k three lines
// "k<TAB>value(TG code and Q..._slr value)" for ice, firn and snow, and an empty line.

#include "snow/snowmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr const char* kLabels[3] = {"(TG code and Qice_slr value)\n",
                                    "(TG code and Qfirn_slr value)\n",
                                    "(TG code and Qsnow_slr value)\n"};

constexpr const char* kNames[3] = {"Qice_els", "Qfirn_els", "Qsnow_els"};

// Reads one line of any length (without its line feed); false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    int ch = 0;
    bool any = false;
    while ((ch = std::fgetc(f)) != EOF)
    {
        any = true;
        if (ch == '\n')
            return true;
        line.push_back(static_cast<char>(ch));
    }
    return any;
}

// The numbers of the section, read as the file's own scanning does (blanks and line breaks
// separate them); the rest of a line after the number(s) wanted is skipped.
class SectionReader
{
  public:
    explicit SectionReader(std::FILE* f) : f_(f) {}
    bool Integer(long& v) { return std::fscanf(f_, "%ld", &v) == 1; }
    bool Real(double& v) { return std::fscanf(f_, "%lf", &v) == 1; }
    void SkipLine()
    {
        int ch = 0;
        while ((ch = std::fgetc(f_)) != EOF && ch != '\n')
        {
        }
    }

  private:
    std::FILE* f_;
};

struct SectionFile
{
    std::FILE* f;
    ~SectionFile()
    {
        if (f)
            std::fclose(f);
    }
};
} // namespace

void schneemodellklasse::ReadStateSection(const char* fileName, bool keepName, bool readSection)
{
    if (!fileName || !keepName)
    {
        stateFileName_.clear();
        return;
    }
    stateFileName_ = fileName;
    if (!readSection || Qice_els_.empty())
        return;
    std::string path = stateFileName_;
    if (!MakeAbsolutePath(inputDirectory_, path))
        Fatal(errc::NameTooLong, "name of the storage content file " + stateFileName_ +
                                     " with its directory " + inputDirectory_ + " is too long");
    const std::string coldStart = "WARNING: glacier model will be run with cold start "
                                  "initialization values";
    SectionFile file{std::fopen(path.c_str(), "rt")};
    if (!file.f)
    {
        if (log_)
        {
            *log_ << "WARNING: in snow/glacier model: error opening storage content file " << path
                  << kEndEntry;
            *log_ << coldStart << kEndEntry;
        }
        return;
    }
    std::string line;
    bool found = false;
    while (!found && ReadLine(file.f, line))
        found = line.find("snow_model") != std::string::npos;
    if (!found)
    {
        if (log_)
        {
            *log_ << "WARNING: in snow/glacier model: [snow_model] not found in storage content "
                     "file "
                  << path << kEndEntry;
            *log_ << coldStart << kEndEntry;
        }
        return;
    }
    SectionReader in(file.f);
    long n = 0;
    if (!in.Integer(n))
        StateMismatch("number of subbasins (no number)", subbasinCount_, 0);
    in.SkipLine();
    if (n != subbasinCount_)
        StateMismatch("number of subbasins", subbasinCount_, static_cast<double>(n));
    // Values are taken only after the whole section has been read: a failure changes nothing.
    std::vector<double> read(3 * static_cast<std::size_t>(subbasinCount_ + 1), 0.0);
    for (int k = 1; k <= subbasinCount_; ++k)
        for (int j = 0; j < 3; ++j)
        {
            long code = 0;
            if (!in.Integer(code))
                StateMismatch("subbasin code (no number)", k, 0);
            if (code != k)
                StateMismatch("subbasin code", k, static_cast<double>(code));
            double& v = read[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
            if (!in.Real(v))
                StateMismatch(std::string("storage value (no number) of ") + kNames[j], k, 0);
            in.SkipLine();
        }
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        Qice_els_[i] = read[3 * i];
        Qfirn_els_[i] = read[3 * i + 1];
        Qsnow_els_[i] = read[3 * i + 2];
    }
}

void schneemodellklasse::StateMismatch(const std::string& item, double model, double file) const
{
    std::ostringstream text;
    text << "(snow model) error in storage file content reading " << item
         << ":\nvalue in actual control is:   " << model
         << "\nbut value in storage file is: " << file << "\nTalvo throws...";
    Fail(log_, errc::StateSectionMissing, text.str());
}

bool schneemodellklasse::WritesStateSection() const
{
    return flowControl_ > 0 && finalOutput_ == 1 && !stateFileName_.empty();
}

void schneemodellklasse::WriteStateSection(std::FILE* f) const
{
    std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", subbasinCount_);
    const std::vector<double>* storages[3] = {&Qice_els_, &Qfirn_els_, &Qsnow_els_};
    for (int k = 1; k <= subbasinCount_; ++k)
        for (int j = 0; j < 3; ++j)
        {
            const std::vector<double>& s = *storages[j];
            const double v =
                static_cast<std::size_t>(k) < s.size() ? s[static_cast<std::size_t>(k)] : 0.0;
            std::fprintf(f, "%d\t%lf%s", k, v, kLabels[j]);
        }
    std::fprintf(f, "\n");
}

void schneemodellklasse::ReadStorageContent(const char* fileName, int readMode)
{
    // The read modes of the state file: 2 and 4 keep no name, 0 keeps it without reading.
    ReadStateSection(fileName, readMode != 2 && readMode != 4,
                     readMode != 0 && readMode != 2 && readMode != 4);
}

void schneemodellklasse::WriteStorageContent(int)
{
    // The state-file assembly of the driver writes the section (WriteStateSection).
}
