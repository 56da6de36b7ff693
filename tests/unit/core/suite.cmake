# The sequence tests run the whole install, so this test program carries the
# setup's own payload as its "payload" resource.
set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${suite}_payload.rc)
tesserine_payload_rc(_payload_line ${TESSERINE_PAYLOAD_ZIP})
file(WRITE ${_rc} "${_payload_line}\n")
target_sources(${suite}_tests PRIVATE ${_rc})
set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${TESSERINE_PAYLOAD_ZIP})
add_dependencies(${suite}_tests setup_resources)
