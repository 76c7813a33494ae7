# The command's tests find the binary, the example jobs and the build tree.
if(TARGET kvspool_tool_tests)
  target_compile_definitions(kvspool_tool_tests PRIVATE
    KV_TOOL_PATH="$<TARGET_FILE:kvspool_cli>"
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(kvspool_tool_tests kvspool_cli)
  # the drawings of kvspool sheets are checked as PNG (rsvg-convert): zlib
  # reads the pixels back
  find_package(ZLIB)
  if(ZLIB_FOUND)
    target_link_libraries(kvspool_tool_tests PRIVATE ZLIB::ZLIB)
    target_compile_definitions(kvspool_tool_tests PRIVATE KV_HAVE_ZLIB=1)
  endif()
endif()

# cmake --install into a scratch prefix, then a module and a host program
# built against what was installed, found with find_package(kvspool).
add_test(NAME kvspool_packaging
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/packaging-test
    -DGENERATOR=${CMAKE_GENERATOR}
    -P ${PROJECT_SOURCE_DIR}/tests/packaging/install_and_build.cmake)
set_tests_properties(kvspool_packaging PROPERTIES TIMEOUT ${kv_program_bound})
