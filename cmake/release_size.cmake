# Size settings for the shipped desktop program.
#
# Every build type but Debug compiles the app's own libraries with link-time
# optimisation and one section per function and datum, and links the program
# with section garbage collection, so code nothing calls is left out.
# Libraries the server shares (common, config) keep their flags: their users
# outside the app are built and measured as they are.
include(CheckIPOSupported)
check_ipo_supported(RESULT PERLUNE_IPO_SUPPORTED OUTPUT ipo_output LANGUAGES CXX)
if(NOT PERLUNE_IPO_SUPPORTED)
  message(STATUS "Link-time optimisation unavailable: ${ipo_output}")
endif()

set(perlune_release_configs RELEASE RELWITHDEBINFO MINSIZEREL)

function(perlune_release_size_libraries)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    target_compile_options(${target}
                           PRIVATE $<$<NOT:$<CONFIG:Debug>>:-ffunction-sections -fdata-sections>)
    if(PERLUNE_IPO_SUPPORTED)
      foreach(config ${perlune_release_configs})
        set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_${config} ON)
      endforeach()
    endif()
  endforeach()
endfunction()

function(perlune_release_size_executable target)
  perlune_release_size_libraries(${target})
  target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:LINKER:--gc-sections>)
  # GLib's gmodule asks every program to export all its symbols for plugins
  # that look them up; nothing loads symbols from perlune, and the export
  # table alone would be over a megabyte of names. Given as a library item so
  # it comes after the flag the GTK packages add to the link options.
  target_link_libraries(${target} PRIVATE -Wl,--no-export-dynamic)
endfunction()
