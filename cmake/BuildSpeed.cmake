# How the build is made faster, apart from what it builds: the linker, the
# precompiled headers, the compile database they call for, and moc where it
# has nothing to do. Included by the top CMakeLists.txt before its targets;
# tabletmap_speed_up_build() runs after them all.

# compile_commands.json, for clang's tools (clang-tidy in scripts/lint.sh, clangd).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# The GNU gold linker, where gcc can use it: it links the test programs about
# five times faster than the default ld.bfd (0.3 s against 1.5 s each). It
# makes no Windows programs, and warns about clang's sanitizer runtime (the
# fuzz build), whose few links stay with ld.bfd.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold TABLETMAP_HAVE_GOLD)
  if(TABLETMAP_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# tabletmap_speed_up_build()
# Tunes the targets that the build has declared by now.
function(tabletmap_speed_up_build)
  # The targets without Qt need no moc or uic: no scan of their sources, no
  # empty compile.
  if(TABLETMAP_QT)
    set(without_qt tabletmap_net tabletmap_core)
    if(TARGET tabletmap_test_udppeer)
      list(APPEND without_qt tabletmap_test_udppeer)
    endif()
    foreach(folder tests/net tests/core)
      if(BUILD_TESTING)
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND without_qt ${targets})
      endif()
    endforeach()
    set_target_properties(${without_qt} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  endif()

  # Precompiled headers for the targets that parse the most (Precompiled.cmake).
  # Not in the sanitizer build: it makes only the tests without a browser, too
  # few to repay the header (measured: 178 s of CPU with it, 149 s without).
  if(TABLETMAP_SANITIZE)
    set(precompiled OFF)
  else()
    set(precompiled ${TABLETMAP_QT})
  endif()
  if(precompiled AND (BUILD_TESTING OR TABLETMAP_BENCH))
    # The shared helpers in tests/support/, for the tests or the benchmarks.
    tabletmap_precompiled(browser tabletmap_test_qtmain tabletmap_test_window
                          tabletmap_test_mapstandin tabletmap_test_mbtiles tabletmap_test_mapframes)
  endif()
  if(precompiled AND BUILD_TESTING)
    tabletmap_precompiled_folder(browser tests/map)
    tabletmap_precompiled_folder(browser tests/ui)
    tabletmap_precompiled_folder(browser tests/provider)
    tabletmap_precompiled_folder(browser tests/sim)
  endif()
  if(precompiled AND TABLETMAP_BENCH)
    tabletmap_precompiled_folder(browser bench)
  endif()

  # compile_commands.json as a build without precompiled headers would have
  # it: clang reads gcc's .gch beside a forced include as a broken header of
  # its own. Run at every build.
  if(CMAKE_EXPORT_COMPILE_COMMANDS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    add_custom_target(tabletmap_plain_compile_commands ALL
      COMMAND ${CMAKE_COMMAND} -DDATABASE=${CMAKE_BINARY_DIR}/compile_commands.json
              -P ${PROJECT_SOURCE_DIR}/cmake/PlainCompileCommands.cmake
      VERBATIM)
  endif()
endfunction()
