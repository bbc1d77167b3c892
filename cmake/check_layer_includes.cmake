# cmake -DLAYER=<name> -DALLOWED=<folder,...> -DSOURCES=<file,...> [-DSTAMP=<file>] -P this
#
# Fails when one of the sources includes a project header ("folder/file.h") from a folder
# that is not allowed: a header of a higher layer, or of a layer beside this one. Headers of
# the source's own folder are included by bare name and always allowed; system and package
# headers (<...>) are not the layers' business.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" sources "${SOURCES}")

set(faults "")
foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
        string(REGEX MATCH "\"([^\"/]+)/[^\"]*\"" quoted "${line}")
        set(folder ${CMAKE_MATCH_1})
        if(NOT folder IN_LIST allowed)
            string(REGEX REPLACE "^\"|\"$" "" header "${quoted}")
            string(APPEND faults "\n  ${source} includes ${header}")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN allowed ", " allowed_text)
    message(FATAL_ERROR "${LAYER} may include only from ${allowed_text}:${faults}")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
