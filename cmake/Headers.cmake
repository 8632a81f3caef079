# tabletmap_public_headers(<target> <header>...)
# Gives <target> an include folder of its own that holds only the headers
# listed, under the folder they live in ("net/udpsock.h", "map/mapview.h").
# A library that links <target> can include exactly those headers and no
# others, so the layers of docs/architecture.md are enforced by the build:
# an include that reaches past what a library links does not compile.
# The entries are symbolic links to the sources, so an edit needs no new
# configure; where links cannot be made (Windows without the right to), copies.
function(tabletmap_public_headers target)
  set(root "${CMAKE_CURRENT_BINARY_DIR}/public-headers")
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  foreach(header IN LISTS ARGN)
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${root}/${folder}/${header}"
         SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
