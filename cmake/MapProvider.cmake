# The settings of the client's built-in provider of the version 2 map script:
# the tile sources it draws and the Leaflet files it embeds (the library that
# serves them is map/provider/).

# Street map: OpenStreetMap's standard tiles (tile usage policy:
# https://operations.osmfoundation.org/policies/tiles/).
set(TABLETMAP_STREET_TILES "https://tile.openstreetmap.org/{z}/{x}/{y}.png"
    CACHE STRING "URL template of the street map's tiles ({z}, {x}, {y}; https)")
set(TABLETMAP_STREET_ATTRIBUTION
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors"
    CACHE STRING "Attribution shown with the street map (HTML)")
set(TABLETMAP_STREET_MAX_ZOOM 19 CACHE STRING "Highest zoom level the street map's server has")

# Imagery: EOX's Sentinel-2 cloudless 2016 mosaic, CC BY 4.0, whose endpoints
# EOX offers for direct use in applications with this attribution. Empty: the
# satellite and hybrid map types draw the street map.
set(TABLETMAP_IMAGERY_TILES
    "https://tiles.maps.eox.at/wmts/1.0.0/s2cloudless_3857/default/g/{z}/{y}/{x}.jpg"
    CACHE STRING "URL template of the imagery's tiles; empty for none")
set(TABLETMAP_IMAGERY_ATTRIBUTION
    "<a href=\"https://s2maps.eu\">Sentinel-2 cloudless - https://s2maps.eu</a> by <a href=\"https://eox.at\">EOX IT Services GmbH</a> (Contains modified Copernicus Sentinel data 2016 &amp; 2017)"
    CACHE STRING "Attribution shown with the imagery (HTML)")
set(TABLETMAP_IMAGERY_MAX_ZOOM 14
    CACHE STRING "Highest zoom level of the imagery's own tiles; Leaflet enlarges them above it")

# Labels over the imagery for the hybrid map type: EOX's bright overlay of
# OpenStreetMap's roads and names. Empty: the hybrid map is imagery alone.
set(TABLETMAP_LABELS_TILES
    "https://tiles.maps.eox.at/wmts/1.0.0/overlay_bright_3857/default/g/{z}/{y}/{x}.png"
    CACHE STRING "URL template of the labels drawn over the imagery; empty for none")
set(TABLETMAP_LABELS_ATTRIBUTION
    "Overlay: Data &copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors, Rendering &copy; <a href=\"https://eox.at\">EOX</a>"
    CACHE STRING "Attribution shown with the labels (HTML)")
set(TABLETMAP_LABELS_MAX_ZOOM 16
    CACHE STRING "Highest zoom level of the labels' own tiles; Leaflet enlarges them above it")

# The program fetches the tiles itself and keeps them in memory only.
set(TABLETMAP_TILE_CACHE_MIB 64
    CACHE STRING "Memory the built-in map provider's tile cache may hold, in MiB (1 to 4096)")
# A tile server that trickles its answers holds a connection no longer than this.
set(TABLETMAP_TILE_DEADLINE_S 15
    CACHE STRING "Longest one tile's download may take, in seconds (1 to 600)")

# Debian's libjs-leaflet.
find_path(TABLETMAP_LEAFLET_DIR NAMES leaflet.min.js PATHS /usr/share/javascript/leaflet
          DOC "Directory holding leaflet.min.js, leaflet.css and images/ (Debian: libjs-leaflet)")
if(NOT TABLETMAP_LEAFLET_DIR OR NOT EXISTS "${TABLETMAP_LEAFLET_DIR}/leaflet.css")
  message(FATAL_ERROR "Leaflet not found: install libjs-leaflet or set TABLETMAP_LEAFLET_DIR "
                      "to the directory holding leaflet.min.js, leaflet.css and images/")
endif()

# The version the embedded file reports as L.version, for the licence notice
# the provider serves and for the README.
file(READ "${TABLETMAP_LEAFLET_DIR}/leaflet.min.js" _leaflet_text)
if(NOT _leaflet_text MATCHES "version=\"([0-9]+\\.[0-9]+\\.[0-9]+[^\"]*)\"")
  message(FATAL_ERROR "${TABLETMAP_LEAFLET_DIR}/leaflet.min.js reports no Leaflet version")
endif()
set(TABLETMAP_LEAFLET_VERSION "${CMAKE_MATCH_1}")
unset(_leaflet_text)

function(tabletmap_check_tiles variable required)
  set(_value "${${variable}}")
  if(_value STREQUAL "" AND NOT required)
    return()
  endif()
  if(NOT _value MATCHES "^https://[^ \"'\\\\<>]+$" OR NOT _value MATCHES "{z}"
     OR NOT _value MATCHES "{x}" OR NOT _value MATCHES "{y}")
    message(FATAL_ERROR "Setting ${variable}=\"${_value}\" is invalid: it must be an https URL "
                        "template holding {z}, {x} and {y}, without spaces or quotes")
  endif()
endfunction()
tabletmap_check_tiles(TABLETMAP_STREET_TILES TRUE)
tabletmap_check_tiles(TABLETMAP_IMAGERY_TILES FALSE)
tabletmap_check_tiles(TABLETMAP_LABELS_TILES FALSE)
foreach(_zoom TABLETMAP_STREET_MAX_ZOOM TABLETMAP_IMAGERY_MAX_ZOOM TABLETMAP_LABELS_MAX_ZOOM)
  if(NOT ${_zoom} MATCHES "^[0-9]+$" OR ${_zoom} GREATER 19)
    message(FATAL_ERROR "Setting ${_zoom}=\"${${_zoom}}\" is invalid: it must be 0 to 19")
  endif()
endforeach()
if(NOT TABLETMAP_TILE_CACHE_MIB MATCHES "^[1-9][0-9]*$" OR TABLETMAP_TILE_CACHE_MIB GREATER 4096)
  message(FATAL_ERROR "Setting TABLETMAP_TILE_CACHE_MIB=\"${TABLETMAP_TILE_CACHE_MIB}\" is invalid: "
                      "it must be a whole number of MiB from 1 to 4096")
endif()
if(NOT TABLETMAP_TILE_DEADLINE_S MATCHES "^[1-9][0-9]*$" OR TABLETMAP_TILE_DEADLINE_S GREATER 600)
  message(FATAL_ERROR "Setting TABLETMAP_TILE_DEADLINE_S=\"${TABLETMAP_TILE_DEADLINE_S}\" is invalid: "
                      "it must be a whole number of seconds from 1 to 600")
endif()
# The generated header holds the texts in raw string literals ending in )tm".
foreach(_text TABLETMAP_STREET_ATTRIBUTION TABLETMAP_IMAGERY_ATTRIBUTION
              TABLETMAP_LABELS_ATTRIBUTION)
  if(${_text} MATCHES "\\)tm\"")
    message(FATAL_ERROR "Setting ${_text} must not hold the characters )tm\"")
  endif()
endforeach()

