# The include path of each library target holds exactly the folders it may include, so the build,
# not only the layering test, keeps the layers: a higher folder's header is not found.
#
# For the folder `core` the build stages build/include/vistaro_core/ with one link per folder
# it may see, under the folder's own name (core -> src/core, platform/http -> src/platform/http,
# ...), so every include keeps its spelling ("platform/http/Session.h"). A folder that holds
# further library folders (platform/) is staged as a folder of links to its own headers, so it
# does not bring its sub-folders along. The target exports this folder, and so do the targets it
# links: what a target sees is the union of the folders of what it links, which the layers keep
# within what it may include (tests/layering checks both).

# Whether `folder` matches `pattern` (a folder, or a prefix ending in `*`), into `out`.
function(vistaro_folder_matches pattern folder out)
  set(match FALSE)
  if(pattern MATCHES "\\*$")
    string(REGEX REPLACE "\\*$" "" prefix "${pattern}")
    string(FIND "${folder}" "${prefix}" at)
    if(at EQUAL 0)
      set(match TRUE)
    endif()
  elseif(pattern STREQUAL folder)
    set(match TRUE)
  endif()
  set(${out} ${match} PARENT_SCOPE)
endfunction()

# The folders `folder` may include (itself, every folder of a lower layer, and its neighbours in
# its own layer from VISTARO_NEIGHBOURS), into `out`.
function(vistaro_may_include folder out)
  set(lower "")
  set(allowed "")
  foreach(layer IN LISTS VISTARO_LAYERS)
    string(REGEX REPLACE "[ \n]+" ";" layer "${layer}")
    if(folder IN_LIST layer)
      list(APPEND allowed ${lower} ${folder})
      foreach(neighbour IN LISTS layer)
        foreach(rule IN LISTS VISTARO_NEIGHBOURS)
          string(REPLACE ">" ";" rule "${rule}")
          list(GET rule 0 from)
          list(GET rule 1 to)
          vistaro_folder_matches("${from}" "${folder}" from_matches)
          vistaro_folder_matches("${to}" "${neighbour}" to_matches)
          if(from_matches AND to_matches)
            list(APPEND allowed ${neighbour})
          endif()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES allowed)
      set(${out} ${allowed} PARENT_SCOPE)
      return()
    endif()
    list(APPEND lower ${layer})
  endforeach()
  message(FATAL_ERROR "src/${folder} steht in keiner Schicht von VISTARO_LAYERS")
endfunction()

# vistaro_stage_headers(<folder>): stages the include folder of the folder's library target
# (vistaro_<folder with _>) and makes it the include path the target exports.
function(vistaro_stage_headers folder)
  string(REPLACE "/" "_" target "vistaro_${folder}")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "src/${folder} hat kein Bibliotheksziel ${target}")
  endif()
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${stage})
  vistaro_may_include(${folder} allowed)
  foreach(seen IN LISTS allowed)
    set(holds_folders FALSE)
    foreach(other IN LISTS VISTARO_FOLDERS)
      string(FIND "${other}" "${seen}/" at)
      if(at EQUAL 0)
        set(holds_folders TRUE)
      endif()
    endforeach()
    if(holds_folders)
      # Its own headers only; a new header reruns the configuration.
      file(MAKE_DIRECTORY ${stage}/${seen})
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src/${seen}
        ${CMAKE_SOURCE_DIR}/src/${seen}/*.h)
      foreach(header IN LISTS headers)
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen}/${header} ${stage}/${seen}/${header}
          SYMBOLIC)
      endforeach()
    else()
      get_filename_component(parent ${stage}/${seen} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${stage}/${seen} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${stage})
endfunction()
