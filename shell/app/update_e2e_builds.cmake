# Two test-only builds of perlune for the update end-to-end test, both trusting
# a throwaway key made at build time and fetching releases from the addresses
# in PERLUNE_E2E_UPDATE_PRIMARY and PERLUNE_E2E_UPDATE_MIRROR:
#   perlune-update-e2e-current   the running version (the copy that gets updated)
#   perlune-update-e2e-next      the same program posing as a newer release
# They link their own updater settings ahead of the shipped ones (see
# desktop/config/update_settings.cpp). Never installed or packaged.
if(NOT TARGET perlune-release)
  return()
endif()

set(PERLUNE_E2E_NEXT_VERSION "2.5.0" CACHE STRING "Version the newer test build reports")

set(keys ${CMAKE_BINARY_DIR}/update-e2e)
add_custom_command(
  OUTPUT ${keys}/update.pub ${keys}/update.sec ${keys}/update_settings.cpp
  COMMAND ${CMAKE_COMMAND} -E rm -f ${keys}/update.pub ${keys}/update.sec
  COMMAND ${CMAKE_COMMAND} -E make_directory ${keys}
  COMMAND $<TARGET_FILE:perlune-release> keygen --public-key ${keys}/update.pub
          --secret-key ${keys}/update.sec --no-password
  COMMAND ${CMAKE_COMMAND} -DPUBLIC_KEY=${keys}/update.pub -DOUT=${keys}/update_settings.cpp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/write_update_settings.cmake
  DEPENDS perlune-release ${CMAKE_CURRENT_SOURCE_DIR}/write_update_settings.cmake
  COMMENT "Making the update end-to-end test's key pair")

foreach(variant current next)
  set(target perlune-update-e2e-${variant})
  add_executable(${target} main.cpp ${keys}/update_settings.cpp)
  target_link_libraries(${target} PRIVATE perlune_app)
  perlune_warnings(${target})
  perlune_release_size_executable(${target})
endforeach()
target_compile_definitions(perlune-update-e2e-next PRIVATE
                           PERLUNE_APP_VERSION="${PERLUNE_E2E_NEXT_VERSION}")
