// The built-in provider of the version 2 map script: the tabletmap:// URL
// scheme, which serves our Leaflet-based script and Leaflet's files to the
// embedded browser from the program itself, without opening any port.
#pragma once

#include <string_view>

class QWebEngineProfile;

namespace tabletmap {

// Scheme and host of the provider: the MapScriptBase that selects it.
inline constexpr std::string_view MapProviderBase = "tabletmap://maps";

// Makes the provider's scheme known to Qt WebEngine. Must run before the
// QApplication is created; later calls do nothing.
void RegisterMapProviderScheme();

// Serves the provider to the pages of this profile, and names tabletmap and
// its version in the profile's User-Agent, so tile servers can tell the
// client's requests apart. A profile that has the provider already is left
// as it is.
void InstallMapProvider(QWebEngineProfile& profile);

}  // namespace tabletmap
