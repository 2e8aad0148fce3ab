# The shipped models: every content/models/<folder>/<name>.json becomes
# asset/<folder>/<name>.hvnmdl in the staged mod folder, built by hvnmdl in
# one run.  A cross build runs the native build's hvnmdl.
file(GLOB KARTMOD_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/models/*/*.json)
if(CMAKE_CROSSCOMPILING)
  set(KARTMOD_HVNMDL ${KARTMOD_HOST_TOOLS_DIR}/hvnmdl)
  set(KARTMOD_HVNMDL_DEPENDS ${KARTMOD_HVNMDL})
else()
  set(KARTMOD_HVNMDL $<TARGET_FILE:hvnmdl>)
  set(KARTMOD_HVNMDL_DEPENDS hvnmdl)
endif()

set(KARTMOD_MODEL_FILES)
set(KARTMOD_MODEL_PAIRS)
set(KARTMOD_MODEL_DIRS)
foreach(source ${KARTMOD_MODEL_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  set(out ${KARTMOD_MOD_DIR}/asset/${folder}/${name}.hvnmdl)
  list(APPEND KARTMOD_MODEL_FILES ${out})
  list(APPEND KARTMOD_MODEL_PAIRS ${source} ${out})
  list(APPEND KARTMOD_MODEL_DIRS ${KARTMOD_MOD_DIR}/asset/${folder})
endforeach()
list(REMOVE_DUPLICATES KARTMOD_MODEL_DIRS)

add_custom_command(OUTPUT ${KARTMOD_MODEL_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KARTMOD_MODEL_DIRS}
    COMMAND ${KARTMOD_HVNMDL} build ${KARTMOD_MODEL_PAIRS}
    DEPENDS ${KARTMOD_MODEL_SOURCES} ${KARTMOD_HVNMDL_DEPENDS}
    COMMENT "Building the shipped model files with hvnmdl"
    VERBATIM)
add_custom_target(kartmod_models ALL DEPENDS ${KARTMOD_MODEL_FILES})
