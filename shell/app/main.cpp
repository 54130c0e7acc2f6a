#include "shell/app/run.hpp"

int main(int argc, char** argv) { return perlune::app::run(argc, argv); }
