#pragma once
// ControlFileBuilder: writes a small control file for a test, section by section.
//
//   const std::string path = ControlFileBuilder()
//                                .Section("[snow_model]")
//                                .Line("12   # melt factor")
//                                .Line("0.5 0.7")
//                                .WriteTo(dir.File("control.txt"));
//
// Lines are written as given, each followed by a line break; Raw adds text as it stands (for a
// last line without its line break, say).

#include <string>

class ControlFileBuilder
{
  public:
    // A section header line ("[snow_model]").
    ControlFileBuilder& Section(const std::string& header)
    {
        text_ += header + "\n";
        return *this;
    }
    ControlFileBuilder& Line(const std::string& line)
    {
        text_ += line + "\n";
        return *this;
    }
    ControlFileBuilder& Raw(const std::string& text)
    {
        text_ += text;
        return *this;
    }
    const std::string& Text() const { return text_; }
    // Writes the file (replacing it) and returns path; a file that cannot be written fails the
    // test.
    std::string WriteTo(const std::string& path) const;

  private:
    std::string text_;
};
