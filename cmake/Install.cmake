# The installed layout (`cmake --install <build> --prefix <folder>`): the program, and beside it
# `resources/`, the build tree's resource folder (the default settings files, the packaged
# orchestrator and the licence files), which the program finds beside itself. The application's
# own updates replace this whole folder.
if(NOT TARGET corvanta)
  return()
endif()

# The licence files the licences page opens: the interface's packages (written by the interface's
# build) and the Debian packages of the native libraries (written from the linked program).
set(corvanta_licences ${CORVANTA_RESOURCES_BUILD_DIR}/resources/licences)
set(corvanta_ui_licences ${PROJECT_SOURCE_DIR}/ui/dist-licences/interface.txt)
if(NOT EXISTS ${corvanta_ui_licences})
  message(FATAL_ERROR "${corvanta_ui_licences} is missing: run scripts/build-ui.sh (scripts/build.sh runs it before CMake)")
endif()
add_custom_command(OUTPUT ${corvanta_licences}/interface.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${corvanta_licences}
  COMMAND ${CMAKE_COMMAND} -E copy ${corvanta_ui_licences} ${corvanta_licences}/interface.txt
  DEPENDS ${corvanta_ui_licences}
  COMMENT "Copying the interface's licences into the resources"
  VERBATIM)
add_custom_command(OUTPUT ${corvanta_licences}/native.txt
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:corvanta> -DOUTPUT=${corvanta_licences}/native.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/NativeLicences.cmake
  DEPENDS corvanta ${PROJECT_SOURCE_DIR}/cmake/NativeLicences.cmake
  COMMENT "Collecting the licences of the native libraries"
  VERBATIM)
add_custom_target(corvanta_licences ALL DEPENDS ${corvanta_licences}/interface.txt ${corvanta_licences}/native.txt)
add_dependencies(corvanta_licences corvanta_resources)

install(TARGETS corvanta RUNTIME DESTINATION .)
install(DIRECTORY ${CORVANTA_RESOURCES_BUILD_DIR}/ DESTINATION resources USE_SOURCE_PERMISSIONS)
