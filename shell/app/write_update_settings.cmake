# Writes the test builds' updater settings: cmake -DPUBLIC_KEY=… -DOUT=…
# -DPRIMARY=… -DMIRROR=… -P write_update_settings.cmake
execute_process(COMMAND base64 -w0 ${PUBLIC_KEY} OUTPUT_VARIABLE key RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PUBLIC_KEY}")
endif()
file(WRITE ${OUT} "// Generated for the update end-to-end test; not part of any release.
#include \"desktop/config/app_config.hpp\"

namespace perlune::config {

std::array<std::string, 2> updater_endpoints() {
  return {\"${PRIMARY}\", \"${MIRROR}\"};
}

std::string updater_public_key() { return \"${key}\"; }

}  // namespace perlune::config
")
