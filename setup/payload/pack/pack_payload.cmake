# Packing a payload folder into the archive the setup embeds. The packer is
# a native tool of ours, built with the build machine's own compiler and
# zlib, whatever the cross toolchain is.
include_guard(GLOBAL)

find_program(TESSERINE_HOST_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "Native C++ compiler for build-time tools")
set(TESSERINE_PACKER ${CMAKE_BINARY_DIR}/host/pack_payload CACHE INTERNAL "The native payload packer")
# The packer shares the setup's name rules (setup/payload/names.*).
get_filename_component(_source_root ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
set(TESSERINE_PACKER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pack_payload.cpp
    ${_source_root}/setup/payload/names.cpp
    ${_source_root}/setup/payload/names.h
    CACHE INTERNAL "Sources of the native payload packer")
set(TESSERINE_PACKER_BUILD
    ${TESSERINE_HOST_CXX} -std=c++17 -O2 -Wall -I${_source_root} -o ${TESSERINE_PACKER}
    ${CMAKE_CURRENT_LIST_DIR}/pack_payload.cpp ${_source_root}/setup/payload/names.cpp -lz
    CACHE INTERNAL "The command that builds the native payload packer")
add_custom_command(
  OUTPUT ${TESSERINE_PACKER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${TESSERINE_PACKER_BUILD}
  DEPENDS ${TESSERINE_PACKER_SOURCES}
  COMMENT "Building the payload packer (native)")
add_custom_target(payload_packer DEPENDS ${TESSERINE_PACKER})

# Refuses, while the build is configured, a folder holding a name the setup
# would not install as written, before any of its files is listed as a
# dependency: some names (a colon, a "|", a trailing blank) the build tool
# cannot even read as one. The packer is built here for that when it is
# missing or older than its sources.
function(_tesserine_check_payload_names folder)
  foreach(source ${TESSERINE_PACKER_SOURCES})
    if(NOT EXISTS ${TESSERINE_PACKER} OR ${source} IS_NEWER_THAN ${TESSERINE_PACKER})
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
      execute_process(COMMAND ${TESSERINE_PACKER_BUILD} RESULT_VARIABLE _built
                      ERROR_VARIABLE _why)
      if(NOT _built EQUAL 0)
        message(FATAL_ERROR "The payload packer could not be built:\n${_why}")
      endif()
      break()
    endif()
  endforeach()
  execute_process(COMMAND ${TESSERINE_PACKER} --check ${folder} RESULT_VARIABLE _checked
                  ERROR_VARIABLE _why)
  if(NOT _checked EQUAL 0)
    message(FATAL_ERROR "${_why}")
  endif()
endfunction()

# tesserine_pack_payload(<archive> <folder> [extra dependencies...])
# Packs <folder> into <archive> whenever the packer, a file of the folder
# or an extra dependency changes. A folder the build itself assembles is
# tracked through the extra dependencies instead of its files (the packer
# checks its names when it runs).
function(tesserine_pack_payload archive folder)
  set(_files)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${folder}" NORMALIZE _in_build)
  if(NOT _in_build)
    _tesserine_check_payload_names(${folder})
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${folder}/*)
  endif()
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${TESSERINE_PACKER} ${folder} ${archive}
    DEPENDS ${TESSERINE_PACKER} payload_packer ${_files} ${ARGN}
    COMMENT "Packing the payload from ${folder}"
    VERBATIM)
endfunction()

# The resource line that embeds <archive> byte for byte as "payload".
function(tesserine_payload_rc out archive)
  set(${out} "payload RCDATA \"${archive}\"" PARENT_SCOPE)
endfunction()
