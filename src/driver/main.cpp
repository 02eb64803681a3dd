/*
 * Hands the command line to velmorinMain and returns its exit status.
 */
#include "driver/run.h"

int main(int argc, char** argv)
{
    return velmorin::velmorinMain(argc, argv);
}
