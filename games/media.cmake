# The build of a sample game: its kvasm sources assembled, its pictures and
# sounds made by kbnwrite, so that the repository holds no media files.

# kv_game_scripts(FILES DIR WHAT SOURCE...): the sources assembled into
# DIR/kvbin (the settings and one compiled script per source); the files
# made are appended to the list variable FILES.
function(kv_game_scripts files dir what)
  set(made ${dir}/kvbin/kvcfg.kbn)
  list(LENGTH ARGN count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(LENGTH "${i}" digits)
    math(EXPR zeros "5 - ${digits}")
    string(REPEAT "0" ${zeros} pad)
    list(APPEND made ${dir}/kvbin/kvt${pad}${i}.kbn)
  endforeach()
  add_custom_command(
    OUTPUT ${made}
    COMMAND kvasm-cli -o ${dir} ${ARGN}
    DEPENDS kvasm-cli ${ARGN}
    COMMENT "Assembling ${what}")
  set(${files} ${${files}} ${made} PARENT_SCOPE)
endfunction()

# kv_game_media(FILES DIR WHAT KIND ENTRY...): with KIND picture each ENTRY
# is "name|width|height|shape|shape...", drawn into DIR/image/name.png; with
# KIND sound it is "name|note|note...", a note HZ:MS or HZ:MS:LEVEL, written
# into DIR/sound/name.ogg at 44.1 kHz in stereo. The files made are appended
# to the list variable FILES.
function(kv_game_media files dir what kind)
  set(made ${${files}})
  if(kind STREQUAL "picture")
    set(folder image)
    set(ending png)
    set(doing "Drawing")
  else()
    set(folder sound)
    set(ending ogg)
    set(doing "Writing")
  endif()
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" fields "${entry}")
    list(POP_FRONT fields name)
    set(file ${dir}/${folder}/${name}.${ending})
    if(kind STREQUAL "picture")
      set(command picture ${file} ${fields})
    else()
      set(command sound ${file} 44100 2 ${fields})
    endif()
    add_custom_command(
      OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${folder}
      COMMAND kbnwrite-cli ${command}
      DEPENDS kbnwrite-cli
      COMMENT "${doing} ${what}'s ${name} ${kind}")
    list(APPEND made ${file})
  endforeach()
  set(${files} ${made} PARENT_SCOPE)
endfunction()
