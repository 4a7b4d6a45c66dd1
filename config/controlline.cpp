/*
 * Collects a line character by character, reading on to its end even when content is full, so the
 * next call starts on a new line.
 */
#include "config/controlline.h"

bool ReadControlLine(std::FILE* stream, std::string& content, std::size_t limit, bool& tooLong,
                     bool& lineEnd)
{
    content.clear();
    tooLong = false;
    lineEnd = false;
    int c = std::getc(stream);
    // An empty line still returns true.
    if (c == EOF)
        return false;
    for (; c != EOF; c = std::getc(stream))
    {
        if (c == '\n')
        {
            lineEnd = true;
            break;
        }
        if (content.size() < limit)
            content.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    return true;
}
