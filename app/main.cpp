/*
 * Hands the command line to TalvoMain and returns its exit code.
 */
#include "app/modapuzr.h"

int main(int argc, char** argv)
{
    return TalvoMain(argc, argv);
}
