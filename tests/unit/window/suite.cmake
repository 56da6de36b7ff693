# Programs the window's end-to-end tests run inside Wine next to the setup:
# a driver that reads and presses the dialog, and the setup window around a
# stand-in install the test paces. Both land beside the test programs.
add_executable(window_driver ${suite_dir}/programs/window_driver.cpp)
target_link_options(window_driver PRIVATE ${TESSERINE_STATIC_LINK} -municode)
set_target_properties(window_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_executable(window_harness WIN32 ${suite_dir}/programs/window_harness.cpp ${TESSERINE_SETUP_RC})
target_link_libraries(window_harness PRIVATE setup_lib)
target_link_options(window_harness PRIVATE ${TESSERINE_STATIC_LINK} -municode)
add_dependencies(window_harness setup_resources)
set_target_properties(window_harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
