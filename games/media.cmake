# Pictures and sounds of a sample game, made at build time by kbnwrite so
# that the repository holds no media files.

# kv_game_pictures(FILES DIR WHAT ENTRY...): each ENTRY is
# "name|width|height|shape|shape...", drawn into DIR/image/name.png; the
# files made are appended to the list variable FILES.
function(kv_game_pictures files dir what)
  set(made ${${files}})
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" fields "${entry}")
    list(POP_FRONT fields name width height)
    set(file ${dir}/image/${name}.png)
    add_custom_command(
      OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/image
      COMMAND kbnwrite-cli picture ${file} ${width} ${height} ${fields}
      DEPENDS kbnwrite-cli
      COMMENT "Drawing ${what}'s ${name} picture")
    list(APPEND made ${file})
  endforeach()
  set(${files} ${made} PARENT_SCOPE)
endfunction()

# kv_game_sounds(FILES DIR WHAT ENTRY...): each ENTRY is "name|note|note...",
# a note HZ:MS or HZ:MS:LEVEL, written into DIR/sound/name.ogg.
function(kv_game_sounds files dir what)
  set(made ${${files}})
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" notes "${entry}")
    list(POP_FRONT notes name)
    set(file ${dir}/sound/${name}.ogg)
    add_custom_command(
      OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/sound
      COMMAND kbnwrite-cli sound ${file} 44100 2 ${notes}
      DEPENDS kbnwrite-cli
      COMMENT "Writing ${what}'s ${name} sound")
    list(APPEND made ${file})
  endforeach()
  set(${files} ${made} PARENT_SCOPE)
endfunction()
