# velmora_add_layer(<name> FOLDERS <folders...> SOURCES <files...> LINKS <targets...>)
#
# A static library for one layer of the client, made of the listed sources (relative to the
# calling folder, which is also the root its headers are included from, "models/user.h").
# LINKS names the layers below it and the packages it uses. The layer's sources may include
# headers of its own folders and of the folders of the layers it links, directly or through
# other layers, and nothing else: velmora_check_layer_includes() stops the build otherwise.
function(velmora_add_layer name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    velmora_check_layer_includes(${name} FOLDERS ${ARG_FOLDERS} SOURCES ${ARG_SOURCES}
                                 LINKS ${ARG_LINKS})
endfunction()

# velmora_check_layer_includes(<target> FOLDERS <folders...> SOURCES <files...>
#                              LINKS <targets...>)
#
# Records which folders <target> may include from (its own and those its linked layers may)
# and makes building it check its sources against that first.
function(velmora_check_layer_includes name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;SOURCES;LINKS" ${ARGN})
    set(allowed ${ARG_FOLDERS})
    foreach(link IN LISTS ARG_LINKS)
        get_property(below GLOBAL PROPERTY VELMORA_LAYER_FOLDERS_${link})
        list(APPEND allowed ${below})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set_property(GLOBAL PROPERTY VELMORA_LAYER_FOLDERS_${name} ${allowed})

    set(sources "")
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND sources ${path})
    endforeach()
    list(JOIN allowed "," allowed_text)
    list(JOIN sources "," sources_text)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_layer_includes.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DALLOWED=${allowed_text}
                -DSOURCES=${sources_text} -DSTAMP=${stamp}
                -P ${VELMORA_LAYER_CHECK_SCRIPT}
        DEPENDS ${sources} ${VELMORA_LAYER_CHECK_SCRIPT}
        COMMENT "Checking the includes of ${name}"
        VERBATIM)
    add_custom_target(${name}_layer_includes DEPENDS ${stamp})
    add_dependencies(${name} ${name}_layer_includes)
endfunction()

set(VELMORA_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake)
