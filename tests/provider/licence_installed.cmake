# Installs the licences component of a configured build into a scratch prefix
# and checks that Leaflet's licence arrives whole where the README and
# docs/map-provider.md say.
# Variables: BUILD (the build directory), PREFIX (scratch), EXPECTED (the licence).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --component licences
                        --prefix "${PREFIX}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(installed "${PREFIX}/share/doc/tabletmap/LEAFLET-LICENSE")
if(NOT EXISTS "${installed}")
  message(FATAL_ERROR "Leaflet's licence is not installed as ${installed}")
endif()
file(READ "${installed}" got)
file(READ "${EXPECTED}" want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "${installed} differs from ${EXPECTED}")
endif()
foreach(part "Copyright (c) 2010-2019, Vladimir Agafonkin" "Redistributions in binary form"
             "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS")
  string(FIND "${got}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${installed} lacks \"${part}\"")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
