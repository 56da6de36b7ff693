# The stand-in app and engine, started for real by the tests; their built
# paths (Linux paths, reached through Wine's Z: drive) are compiled in.
add_dependencies(${suite}_tests standin_app standin_engine)
target_compile_definitions(${suite}_tests PRIVATE
  TESSERINE_STANDIN_APP="$<TARGET_FILE:standin_app>"
  TESSERINE_STANDIN_ENGINE="$<TARGET_FILE:standin_engine>")
