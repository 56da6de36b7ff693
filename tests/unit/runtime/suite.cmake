# The stand-in runtime installer, which the tests run as the installer.
add_dependencies(${suite}_tests runtime_installer_standin)
target_compile_definitions(${suite}_tests PRIVATE
  "TESSERINE_TEST_STANDIN_W=L\"$<TARGET_FILE:runtime_installer_standin>\"")

# Download tests against the loopback server: run by tests/e2e/test_runtime.py,
# which starts the server and trusts its root in the prefix first.
file(GLOB served_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/served/*.cpp)
add_executable(runtime_served_tests ${served_sources})
target_link_libraries(runtime_served_tests PRIVATE setup_lib gtest gtest_main)
target_link_options(runtime_served_tests PRIVATE ${TESSERINE_STATIC_LINK})
