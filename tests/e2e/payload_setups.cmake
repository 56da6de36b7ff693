# A second setup executable, identical to TesserineSetup.exe but carrying the
# payload of e2e/payload_second, for tests that install one payload over
# another.
include(${CMAKE_SOURCE_DIR}/setup/payload/pack/pack_payload.cmake)

set(_second_zip ${CMAKE_CURRENT_BINARY_DIR}/second-payload.zip)
tesserine_pack_payload(${_second_zip} ${CMAKE_CURRENT_LIST_DIR}/payload_second)

set(TESSERINE_ICON ${CMAKE_BINARY_DIR}/resources/tesserine.ico)
set(TESSERINE_MANIFEST ${CMAKE_SOURCE_DIR}/resources/setup.manifest)
string(REPLACE "." "," TESSERINE_VERSION_COMMAS ${TESSERINE_VERSION})
tesserine_payload_rc(TESSERINE_PAYLOAD_RC ${_second_zip})
set(_second_rc ${CMAKE_CURRENT_BINARY_DIR}/second-setup.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/setup.rc.in ${_second_rc} @ONLY)
set_source_files_properties(${_second_rc} PROPERTIES
  OBJECT_DEPENDS "${TESSERINE_ICON};${TESSERINE_MANIFEST};${_second_zip}")

add_executable(TesserineSetupSecond WIN32 ${CMAKE_SOURCE_DIR}/setup/core/entry.cpp ${_second_rc})
target_link_libraries(TesserineSetupSecond PRIVATE setup_lib)
target_link_options(TesserineSetupSecond PRIVATE ${TESSERINE_SETUP_LINK})
add_dependencies(TesserineSetupSecond setup_resources)
add_custom_target(second_payload DEPENDS ${_second_zip})
add_dependencies(TesserineSetupSecond second_payload)
