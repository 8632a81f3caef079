# The three settings of the map page, checked when CMake configures and compiled
# into the program through the generated header <tabletmap/settings.h>.

# The client's built-in provider of the script (map/provider/): its scheme and
# host as the provider's header says them, read again when it changes.
set(_provider_header "${PROJECT_SOURCE_DIR}/map/provider/mapprovider.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_provider_header}")
file(STRINGS "${_provider_header}" _provider_identity
     REGEX "^inline constexpr std::string_view MapProvider(Scheme|Host) = \"[a-z0-9.+-]+\";$")
foreach(_line IN LISTS _provider_identity)
  if(_line MATCHES "MapProvider(Scheme|Host) = \"([^\"]+)\"")
    set(_provider_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT _provider_Scheme OR NOT _provider_Host)
  message(FATAL_ERROR "${_provider_header} does not name the built-in provider's scheme and host")
endif()
set(TABLETMAP_PROVIDER_BASE "${_provider_Scheme}://${_provider_Host}")

set(MapApiKey "ABQIAAAAtabletmap_placeholder_key_for_the_version_2_map_script000000000000000000000000"
    CACHE STRING "Key of the map service's version 2 script: 86 letters, digits, '-' or '_'")
# Default: the client's built-in provider of the script.
set(MapScriptBase "${TABLETMAP_PROVIDER_BASE}"
    CACHE STRING "Scheme and host (optional port) of the version 2 map script, no path, no final '/'")
set(InfoLinkText "https://example.com/tabletmap"
    CACHE STRING "Web address shown as text on the last line of the map's bubble")

function(tabletmap_settings_error variable rule)
  message(FATAL_ERROR "Setting ${variable}=\"${${variable}}\" is invalid: ${rule}")
endfunction()

string(LENGTH "${MapApiKey}" _key_length)
if(NOT _key_length EQUAL 86 OR NOT MapApiKey MATCHES "^[A-Za-z0-9_-]+$")
  tabletmap_settings_error(MapApiKey "it must be exactly 86 characters, each a letter, a digit, '-' or '_'")
endif()

# https anywhere; http only for a loopback host; the client's own built-in provider scheme.
set(_host "[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?")
set(_port "(:[0-9]+)?")
set(_loopback "(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])")
if(NOT MapScriptBase MATCHES "^https://${_host}${_port}$"
   AND NOT MapScriptBase MATCHES "^http://${_loopback}${_port}$"
   AND NOT MapScriptBase STREQUAL TABLETMAP_PROVIDER_BASE)
  tabletmap_settings_error(MapScriptBase
    "it must be a scheme and host with an optional port, without a path and without a final '/'; "
    "the scheme is https, or http for a loopback host (localhost, 127.x.x.x, [::1]), "
    "or the built-in provider ${TABLETMAP_PROVIDER_BASE}")
endif()

if(InfoLinkText MATCHES "['\\\\\n\r]")
  tabletmap_settings_error(InfoLinkText "it must not hold an apostrophe, a backslash or a line break")
endif()

# C++ string literals: only the link text can hold a double quote.
string(REPLACE "\"" "\\\"" TABLETMAP_INFO_LINK_LITERAL "${InfoLinkText}")
set(_settings_dir "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings.h.in" "${_settings_dir}/tabletmap/settings.h" @ONLY)
add_library(tabletmap_settings INTERFACE)
target_include_directories(tabletmap_settings INTERFACE "${_settings_dir}")
