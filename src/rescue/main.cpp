#include "rescue/rescue.h"

#include <iostream>

int main(int argc, char** argv)
{
    return velmorin::rescue::rescueMain(argc, argv, std::cout, std::cerr);
}
