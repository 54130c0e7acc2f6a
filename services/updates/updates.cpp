#include "services/updates/updates.hpp"

namespace perlune::updates {

namespace {
constexpr const char* kUnavailable = "updates are not available in this build yet";
}

Result<nlohmann::json> check_for_update(const host::App&) { return fail(kUnavailable); }

Result<void> apply_update(const host::App&) { return fail(kUnavailable); }

}  // namespace perlune::updates
