# Fails when the UI's package files carry another version than the project's
# (project(VERSION) in the top CMakeLists.txt). npm reads the version from the
# committed package.json, so it cannot be generated; it is checked instead.
#   cmake -DVERSION=<project version> -DUI_DIR=<ui folder> -P check_ui_version.cmake
foreach(file package.json package-lock.json)
  file(READ ${UI_DIR}/${file} text)
  string(JSON found GET "${text}" version)
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "ui/${file} has version ${found}; the project's is ${VERSION}")
  endif()
endforeach()
string(JSON found GET "${text}" packages "" version)
if(NOT found STREQUAL VERSION)
  message(FATAL_ERROR "ui/package-lock.json's root package has version ${found}; the project's is ${VERSION}")
endif()
message(STATUS "ui/package.json and ui/package-lock.json have version ${VERSION}")
