# The floors rule of docs/architecture.md, checked over the include lines of
# src/ and tools/: a folder of src/ includes only its own floor and the ones
# below it, the core (src/ but platform/) no system header nor a C++ thread
# header, and tools/ only the core headers listed here.
#
#   cmake -DROOT=<source dir> -P check_floors.cmake
cmake_minimum_required(VERSION 3.20)

# lowest first; include/kvspool/ (the exports and contracts) lies under all
set(floors platform records stream config banner spool order output hook)

# what the command takes from the static core; a new one is added here, and
# only from a floor it may reach (hook/ for the registry key names, records/
# for the formats it reads)
set(tools_allowed
  banner/device_query.h
  config/driver_ini.h
  config/driver_root.h
  config/error_report.h
  hook/diagnostic_modes.h
  hook/job_info.h
  platform.h
  records/doc_settings.h
  records/index_entry.h
  records/page_header.h
  records/spool_name.h
  spool/temp_dir.h)

set(faults "")
set(lines_seen 0)

function(floor_of name out)
  list(FIND floors "${name}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# the folder a quoted include names: "<folder>/...", the including file's own
# folder, or src/platform (the platform target's include path)
function(include_folder file target out)
  get_filename_component(dir "${file}" DIRECTORY)
  if(target MATCHES "^([a-z_]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(EXISTS "${dir}/${target}")
    set(${out} "." PARENT_SCOPE)
  elseif(EXISTS "${ROOT}/src/platform/${target}")
    set(${out} platform PARENT_SCOPE)
  else()
    set(${out} "?" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp"
  "${ROOT}/src/*.def" "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "floors: no sources under ${ROOT}")
endif()
foreach(source IN LISTS sources)
  set(path "${ROOT}/${source}")
  file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  string(REGEX MATCH "^(src|tools)/?([a-z_]*)" _ "${source}")
  set(tree "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  foreach(line IN LISTS includes)
    math(EXPR lines_seen "${lines_seen} + 1")
    if(line MATCHES "<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(tree STREQUAL "src" AND NOT folder STREQUAL "platform"
         AND (header MATCHES "\\.h$" OR header MATCHES
              "^(thread|mutex|shared_mutex|condition_variable|future|semaphore|latch|barrier|stop_token)$"))
        list(APPEND faults "${source}: <${header}>: the core takes the system through platform.h")
      endif()
      continue()
    endif()
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    include_folder("${path}" "${target}" to)
    if(to STREQUAL "?")
      list(APPEND faults "${source}: \"${target}\": no such header where the build looks")
    elseif(to STREQUAL "." OR to STREQUAL "kvspool")
      # its own folder, or the public headers
    elseif(tree STREQUAL "tools")
      list(FIND tools_allowed "${target}" allowed)
      if(allowed EQUAL -1)
        list(APPEND faults "${source}: \"${target}\": not in the tools' list of core headers")
      endif()
    else()
      floor_of("${folder}" own)
      floor_of("${to}" other)
      if(own EQUAL -1 OR other EQUAL -1)
        list(APPEND faults "${source}: \"${target}\": ${folder} or ${to} is no floor")
      elseif(other GREATER own)
        list(APPEND faults "${source}: \"${target}\": ${folder} may not reach up to ${to}")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  list(JOIN floors " < " order)
  message(FATAL_ERROR "floors: includes against the order ${order}:\n  ${text}")
endif()
list(LENGTH sources files)
message(STATUS "floors: ${lines_seen} include lines of ${files} files in order")
