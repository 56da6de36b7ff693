# A setup whose payload holds one plain file and then one that climbs out of
# the install folder, for the tests of the folder's spellings.
set(_escape_zip ${CMAKE_CURRENT_BINARY_DIR}/escape-payload.zip)
set(_write_zip ${CMAKE_CURRENT_LIST_DIR}/write_payload_zip.py)
add_custom_command(
  OUTPUT ${_escape_zip}
  COMMAND ${Python3_EXECUTABLE} ${_write_zip} ${_escape_zip} inside.txt "..\\escaped.txt"
  DEPENDS ${_write_zip}
  COMMENT "Writing a payload with an entry outside the install folder"
  VERBATIM)

set(_escape_rc ${CMAKE_CURRENT_BINARY_DIR}/escape-setup.rc)
tesserine_setup_rc(${_escape_rc} ${_escape_zip})
tesserine_setup_executable(TesserineSetupEscape ${_escape_rc})
add_custom_target(escape_payload DEPENDS ${_escape_zip})
add_dependencies(TesserineSetupEscape escape_payload)
