# Resource modules from a readable description (see kv_resources_gen.cmake
# for the format). The generator runs in the build and writes the module's
# resources: on POSIX a source file with the KvResources table, on Windows a
# resource script with the same bytes.
#
#   kv_add_resource_sources(<target> <description file>)
include_guard(GLOBAL)

function(kv_add_resource_sources target description)
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kv_resources_gen.cmake)
  get_filename_component(description ${description} ABSOLUTE)
  if(WIN32)
    set(kind rc)
  else()
    set(kind cpp)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.${kind})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DKV_IN=${description} -DKV_OUT=${out} -DKV_KIND=${kind}
            -P ${generator}
    DEPENDS ${description} ${generator}
    COMMENT "Resources of ${target} from ${description}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
endfunction()
