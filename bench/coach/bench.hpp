#pragma once
// The coach benchmark's two modes, one file each: requests (what a message
// changes on the board) and time expressions (what date the finder reads).
#include <string>
#include <vector>

namespace perlune::bench {

// Each prints its report to stdout; 2 when the file cannot be read.
int run_requests(const std::string& path);
int run_times(const std::string& path);

std::vector<std::string> split(const std::string& s, char sep);
// The file name without its folders, for headings.
std::string file_name(const std::string& path);
// How many more right answers reach the goal (0 when met).
int short_of(int right, int all, double goal);

}  // namespace perlune::bench
