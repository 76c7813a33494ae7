# Installs the build tree into a scratch prefix and builds, against the
# installed package alone, a job control module (kvspool::headers) and a host
# program (kvspool::kvspool); then runs the host program and the installed
# command on a sample job with the installed example driver.
#
# -DBUILD_DIR, -DSOURCE_DIR, -DWORK_DIR, -DGENERATOR
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE library ${prefix}/lib*/libkvspool.so)
file(GLOB_RECURSE config ${prefix}/lib*/cmake/kvspool/kvspoolConfig.cmake)
foreach(expected bin/kvspool include/kvspool/hooks.h include/kvspool/host.h
    include/kvspool/modules.h include/kvspool/stream.h include/kvspool/form.h
    share/kvspool/driver/driver.ini share/kvspool/driver/libkvjobcon.so
    share/kvspool/driver/libkvres.so share/kvspool/driver/libkvform.so
    share/kvspool/driver/libkvstm.so share/kvspool/driver/kvmsgprog
    share/kvspool/examples/jobs/sample.job)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "the install has no ${expected}")
  endif()
endforeach()
if(NOT library OR NOT config)
  message(FATAL_ERROR "the install has no libkvspool.so or no kvspoolConfig.cmake")
endif()

# every document a manual page points to is installed with it
file(GLOB pages ${prefix}/share/man/man1/kvspool*.1)
if(NOT pages)
  message(FATAL_ERROR "the install has no manual pages")
endif()
foreach(page ${pages})
  file(READ ${page} text)
  string(REGEX MATCHALL "share/doc/kvspool/[A-Za-z0-9_./-]*[A-Za-z0-9_]" named "${text}")
  foreach(document ${named})
    if(NOT EXISTS ${prefix}/${document})
      message(FATAL_ERROR "${page} points to ${document}, which the install has not")
    endif()
  endforeach()
endforeach()
file(READ ${prefix}/share/man/man1/kvspool.1 text)
if(NOT text MATCHES "share/doc/kvspool/README.md")
  message(FATAL_ERROR "kvspool.1 does not point to the installed README")
endif()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/packaging/consumer
  -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
file(GLOB module ${WORK_DIR}/consumer/*kvdemo*.so)
run("the host program" ${WORK_DIR}/consumer/kvdemo_host ${module})
if(NOT last_output MATCHES "7 hook operations, module ordinals 1 to 5")
  message(FATAL_ERROR "the host program said: ${last_output}")
endif()

# the installed command finds the installed driver and library by itself
run("the installed kvspool" ${CMAKE_COMMAND} -E env --unset=KVSPOOL_REGISTRY --unset=KVSPOOL_DRIVER
  ${prefix}/bin/kvspool replay ${prefix}/share/kvspool/examples/jobs/sample.job
  -o ${WORK_DIR}/sample.prn)
if(NOT last_output MATCHES "temp files +none left")
  message(FATAL_ERROR "the installed replay said: ${last_output}")
endif()
string(FIND "${last_output}" "library        ${prefix}/lib" installed_library)
if(installed_library LESS 0)
  message(FATAL_ERROR "the installed replay did not load the installed library: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
