#pragma once
// Does a document URL belong to the application's own origin? Scheme, host
// and port are compared exactly after a real URL parse, so look-alike hosts
// ("app.evil"), other schemes (about:, data:, blob:) and malformed URLs fail.
#include <string_view>

namespace perlune::host::gtk {

bool same_origin(std::string_view url, std::string_view app_url);

}  // namespace perlune::host::gtk
