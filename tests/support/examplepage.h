// The example map page data that tests and benchmarks share: what the client
// core puts in a page for a tablet at 55.75,37.61 with the scale at 20 m.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/mappage.h"

namespace tabletmap::test {

inline MapPageData ExamplePageData(std::string center = "55.75,37.61", std::int32_t zoom = 19) {
  MapPageData data;
  data.zoom = zoom;
  data.title = "Getting GPS coordinates from the tablet";
  data.center = std::move(center);
  data.note = "Here could be your ad :)";
  data.link = "https://example.com/tabletmap";
  return data;
}

}  // namespace tabletmap::test
