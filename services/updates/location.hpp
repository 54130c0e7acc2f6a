#pragma once
// Where this copy is installed and whether it can replace itself there.
#include <filesystem>

namespace perlune::updates {

// A copy with an App Store receipt ("_MASReceipt" in the bundle's contents
// folder, two levels above the executable) is updated by the store; any
// failure to tell counts as a self-updating copy.
bool from_mac_app_store(const std::filesystem::path& executable);

// Whether this process may create and delete a file in the folder: a probe
// ".perlune-write-probe-<pid>" is made and removed again.
bool writable(const std::filesystem::path& dir);

// Whether an update can be unpacked beside the bundle and swapped in without
// asking for rights: both the bundle and its parent folder are writable.
bool installs_in_place(const std::filesystem::path& bundle);

}  // namespace perlune::updates
