#include "driver/run.h"

int main(int argc, char** argv)
{
    return velmorinMain(argc, argv);
}
