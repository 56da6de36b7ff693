# A helper program that holds a file open without sharing, built beside the
# test program, and a time zone with daylight saving time for the stamps.
add_executable(${suite}_holder ${CMAKE_CURRENT_LIST_DIR}/holder/holder.cpp)
target_link_options(${suite}_holder PRIVATE ${TESSERINE_STATIC_LINK} -municode)
add_dependencies(${suite}_tests ${suite}_holder)
set(suite_environment "TZ=Europe/Berlin")
