# A second setup executable, identical to TesserineSetup.exe but carrying the
# payload of e2e/payload_second, for tests that install one payload over
# another.
include(${CMAKE_SOURCE_DIR}/setup/payload/pack/pack_payload.cmake)

set(_second_zip ${CMAKE_CURRENT_BINARY_DIR}/second-payload.zip)
tesserine_pack_payload(${_second_zip} ${CMAKE_CURRENT_LIST_DIR}/payload_second)

set(_second_rc ${CMAKE_CURRENT_BINARY_DIR}/second-setup.rc)
tesserine_setup_rc(${_second_rc} ${_second_zip})
tesserine_setup_executable(TesserineSetupSecond ${_second_rc})
add_custom_target(second_payload DEPENDS ${_second_zip})
add_dependencies(TesserineSetupSecond second_payload)
