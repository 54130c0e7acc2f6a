/*
 * Passes the command line, less the program name, to run.
 */
#include <iostream>

#include "tools/release/release.hpp"

int main(int argc, char** argv) {
  return perlune::release::run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                               std::cerr);
}
