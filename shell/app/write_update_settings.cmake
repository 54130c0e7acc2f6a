# Writes the test builds' updater settings: cmake -DPUBLIC_KEY=… -DOUT=…
# -P write_update_settings.cmake. The manifest addresses come from the
# environment the test starts the program with (PERLUNE_E2E_UPDATE_PRIMARY,
# PERLUNE_E2E_UPDATE_MIRROR), so its release servers can take any free port.
execute_process(COMMAND base64 -w0 ${PUBLIC_KEY} OUTPUT_VARIABLE key RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PUBLIC_KEY}")
endif()
file(WRITE ${OUT} "// Generated for the update end-to-end test; not part of any release.
#include <cstdlib>

#include \"desktop/config/app_config.hpp\"

namespace perlune::config {

namespace {

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : \"\";
}

}  // namespace

std::array<std::string, 2> updater_endpoints() {
  return {from_environment(\"PERLUNE_E2E_UPDATE_PRIMARY\"),
          from_environment(\"PERLUNE_E2E_UPDATE_MIRROR\")};
}

std::string updater_public_key() { return \"${key}\"; }

}  // namespace perlune::config
")
