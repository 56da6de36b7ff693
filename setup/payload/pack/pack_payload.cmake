# Packing a payload folder into the archive the setup embeds. The packer is
# a native tool of ours, built with the build machine's own compiler and
# zlib, whatever the cross toolchain is.
include_guard(GLOBAL)

find_program(TESSERINE_HOST_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "Native C++ compiler for build-time tools")
set(TESSERINE_PACKER ${CMAKE_BINARY_DIR}/host/pack_payload CACHE INTERNAL "The native payload packer")
set(_packer_source ${CMAKE_CURRENT_LIST_DIR}/pack_payload.cpp)
add_custom_command(
  OUTPUT ${TESSERINE_PACKER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${TESSERINE_HOST_CXX} -std=c++17 -O2 -Wall -o ${TESSERINE_PACKER} ${_packer_source} -lz
  DEPENDS ${_packer_source}
  COMMENT "Building the payload packer (native)")
add_custom_target(payload_packer DEPENDS ${TESSERINE_PACKER})

# tesserine_pack_payload(<archive> <folder> [extra dependencies...])
# Packs <folder> into <archive> whenever the packer, a file of the folder
# or an extra dependency changes. A folder the build itself assembles is
# tracked through the extra dependencies instead of its files.
function(tesserine_pack_payload archive folder)
  set(_files)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${folder}" NORMALIZE _in_build)
  if(NOT _in_build)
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
