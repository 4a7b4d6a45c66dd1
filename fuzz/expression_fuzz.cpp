// Fuzz target of the expression evaluator of the silting-up crust formulas. Every input is read
// from memory (fmemopen, no scratch file) as the expression block of a control file, and its
// expressions are evaluated; then the input itself, split at ";", is evaluated piece by piece in
// one parser whose variables A to R are set as the silting-up step sets them. The block reader
// may end with its codes 400 to 402; the evaluator must never throw, crash, hang or reach
// undefined behaviour (the build runs with UBSan), and every result is "Ans = ..." or "Error:".

#include "surface/siltingup/exprparser.h"
#include "surface/siltingup/siltingup_section.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void SetInputs(VariableList& list)
{
    const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                           "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
    double value = 0.5;
    for (const char* name : names)
    {
        list.Set(name, value);
        value = value * 3 - 7;
    }
}

void Check(const std::string& result)
{
    if (result.rfind("Ans = ", 0) != 0 && result.rfind("Error: ", 0) != 0)
        std::abort();
}

void EvaluateAll(const std::vector<std::string>& expressions)
{
    VariableList list;
    SetInputs(list);
    ExpressionParser parser(&list);
    for (const std::string& e : expressions)
        Check(parser.Evaluate(e));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0)
    {
        std::FILE* stream = fmemopen(const_cast<char*>(text.data()), size, "r");
        if (stream)
        {
            try
            {
                EvaluateAll(silting::ReadExpressionBlock(stream, nullptr, "fuzz"));
            }
            catch (int code)
            {
                if (code != 400 && code != 401 && code != 402)
                    std::abort();
            }
            std::fclose(stream);
        }
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t semicolon; (semicolon = text.find(';', start)) != std::string::npos;
         start = semicolon + 1)
        pieces.push_back(text.substr(start, semicolon - start));
    pieces.push_back(text.substr(start));
    EvaluateAll(pieces);
    return 0;
}
