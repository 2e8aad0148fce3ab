# The six object-set files: every content/object_sets/VK_CART_<variant>.json
# becomes resource/gd_PC/VK_CART_<variant>.bin in the staged mod folder, built
# by `hvnmdl objects` in one run (a cross build runs the native build's, as
# for the models; models.cmake sets KARTMOD_HVNMDL).
file(GLOB KARTMOD_OBJECT_SET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/object_sets/*.json)
set(KARTMOD_OBJECT_SET_DIR ${KARTMOD_MOD_DIR}/resource/gd_PC)

set(KARTMOD_OBJECT_SET_FILES)
set(KARTMOD_OBJECT_SET_PAIRS)
foreach(source ${KARTMOD_OBJECT_SET_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  set(out ${KARTMOD_OBJECT_SET_DIR}/${name}.bin)
  list(APPEND KARTMOD_OBJECT_SET_FILES ${out})
  list(APPEND KARTMOD_OBJECT_SET_PAIRS ${source} ${out})
endforeach()

add_custom_command(OUTPUT ${KARTMOD_OBJECT_SET_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KARTMOD_OBJECT_SET_DIR}
    COMMAND ${KARTMOD_HVNMDL} objects --quiet ${KARTMOD_OBJECT_SET_PAIRS}
    DEPENDS ${KARTMOD_OBJECT_SET_SOURCES} ${KARTMOD_HVNMDL_DEPENDS}
    COMMENT "Building the shipped object-set files with hvnmdl"
    VERBATIM)
add_custom_target(kartmod_object_sets ALL DEPENDS ${KARTMOD_OBJECT_SET_FILES})
