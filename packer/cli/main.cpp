#include "packer/cli/PiarCommand.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    return piar::runPiar(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
