# The build tree's resource folder, laid out as the installed application's: `configs/` (the
# default orchestrator settings files) and `resources/` (the orchestrator packaged for the
# unmanaged mode and its licence). Run the program from the build tree with
# CORVANTA_RESOURCES_DIR pointing here; the tests do the same.
set(CORVANTA_RESOURCES_BUILD_DIR ${PROJECT_BINARY_DIR}/resources)

set(corvanta_resource_copies)
foreach(sub configs resources)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${sub})
    list(APPEND corvanta_resource_copies
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/${sub} ${CORVANTA_RESOURCES_BUILD_DIR}/${sub})
  endif()
endforeach()
add_custom_target(corvanta_resources ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANTA_RESOURCES_BUILD_DIR}/configs/orchestrator
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANTA_RESOURCES_BUILD_DIR}/resources/orchestrator
  ${corvanta_resource_copies}
  COMMENT "Copying the resources into ${CORVANTA_RESOURCES_BUILD_DIR}"
  VERBATIM)
