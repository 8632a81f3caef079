// The names of the version 2 map script, built on Leaflet.
//
// The provider serves this file right after Leaflet in one response, wrapped
// as (function (config) { ... })(tileSources), so it runs synchronously in
// the page's head before the page's own script. config holds the configured
// tile sources: { street: Source, imagery: Source|null, labels: Source|null }
// with Source = { url, attribution, maxNativeZoom }.
//
// Everything the page calls follows the version 2 API's documented
// behaviour; the page is never changed to suit Leaflet.

'use strict';

var L = window.L;

// The version 2 API's zoom levels; Leaflet uses the same numbers.
var MIN_ZOOM = 0;
var MAX_ZOOM = 19;

// How a new map answers the mouse and keyboard: the version 2 map's
// documented defaults, in one table.
var INTERACTION_DEFAULTS = {
  // Dragging with the mouse moves the map.
  dragging: true,
  // A double click zooms in one level and centres the map on that point.
  doubleClickZoom: true,
  // The wheel scrolls the page, never zooms the map.
  scrollWheelZoom: false,
  // Shift and drag draws no zoom box.
  boxZoom: false,
  // The keys neither pan nor zoom the map.
  keyboard: false,
  // A click on the map, not on a marker, closes the open info window.
  closeInfoWindowOnClick: true
};

// scheme://host of this script, where Leaflet's stylesheet and images are.
var providerBase = (function () {
  var script = document.currentScript;
  var match = script && /^([a-z][a-z0-9+.-]*:\/\/[^\/?#]*)/i.exec(script.src);
  return match ? match[1] : '';
})();

// ------------------------------------------------------------------ styles

(function addStyleSheets() {
  var head = document.head || document.documentElement;
  var link = document.createElement('link');
  link.rel = 'stylesheet';
  link.type = 'text/css';
  link.href = providerBase + '/leaflet/leaflet.css';
  head.appendChild(link);

  var style = document.createElement('style');
  style.type = 'text/css';
  style.textContent =
      '.tabletmap-pan { position: relative; width: 78px; height: 78px; }' +
      '.tabletmap-pan a { position: absolute; width: 26px; height: 26px; line-height: 26px;' +
      ' text-align: center; text-decoration: none; color: #333; background: #fff;' +
      ' border-radius: 4px; box-shadow: 0 1px 4px rgba(0,0,0,0.4); font: bold 12px sans-serif; }' +
      '.tabletmap-pan a:hover { background: #f4f4f4; }' +
      '.tabletmap-pan .tabletmap-pan-up { left: 26px; top: 0; }' +
      '.tabletmap-pan .tabletmap-pan-left { left: 0; top: 26px; }' +
      '.tabletmap-pan .tabletmap-pan-right { left: 52px; top: 26px; }' +
      '.tabletmap-pan .tabletmap-pan-down { left: 26px; top: 52px; }' +
      '.tabletmap-zoom { margin-left: 24px !important; width: 26px; }' +
      '.tabletmap-slider { position: relative; background: #fff; cursor: pointer;' +
      ' border-bottom: 1px solid #ccc; }' +
      '.tabletmap-slider:before { content: ""; position: absolute; left: 11px; top: 2px;' +
      ' bottom: 2px; width: 4px; background: #bbb; border-radius: 2px; }' +
      '.tabletmap-slider-knob { position: absolute; left: 3px; width: 20px; height: 7px;' +
      ' background: #fff; border: 1px solid #666; border-radius: 2px; box-sizing: border-box; }' +
      '.tabletmap-maptypes { display: flex; box-shadow: 0 1px 4px rgba(0,0,0,0.4); }' +
      '.tabletmap-maptypes a { display: block; padding: 2px 8px; background: #fff;' +
      ' color: #333; border-left: 1px solid #ccc; text-decoration: none;' +
      ' font: 12px sans-serif; line-height: 20px; }' +
      '.tabletmap-maptypes a:first-child { border-left: none; }' +
      '.tabletmap-maptype-note { padding: 2px 6px; background: #fff; color: #555;' +
      ' border-left: 1px solid #ccc; font: italic 11px sans-serif; line-height: 20px; }' +
      '.tabletmap-maptypes a.tabletmap-maptype-active { font-weight: bold; background: #e8e8e8;' +
      ' box-shadow: inset 0 1px 3px rgba(0,0,0,0.3); }';
  head.appendChild(style);
})();

// Marker images come from the provider too, whether or not the stylesheet
// has loaded when the first marker is made.
L.Icon.Default.imagePath = providerBase + '/leaflet/images/';

// ------------------------------------------------------------------ helpers

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), high);
}

// A zoom level the map can show: whole levels from 0 to 19. A level outside
// that range (the page passes -1 when no scale is chosen) becomes the nearest
// valid one; anything that is not a number gives the lowest.
function validZoom(zoom) {
  var level = Math.round(Number(zoom));
  if (isNaN(level)) {
    return MIN_ZOOM;
  }
  return clamp(level, MIN_ZOOM, MAX_ZOOM);
}

// Whether the map can show a point: both coordinates finite numbers.
function isShowable(latlng) {
  return isFinite(latlng.lat()) && isFinite(latlng.lng());
}

// Says, in the info window, why a point is not on the map.
function unshowableNotice(latlng) {
  var notice = document.createElement('div');
  notice.className = 'tabletmap-unshowable';
  notice.textContent = 'The position (' + latlng.lat() + ', ' + latlng.lng() +
                       ') is not a place on the map; the marker is not shown.';
  return notice;
}

// A point the map cannot show stands at 0,0 for Leaflet, which would throw;
// its callers keep it off the map.
function toLeafletLatLng(latlng) {
  return isShowable(latlng) ? L.latLng(latlng.lat(), latlng.lng()) : L.latLng(0, 0);
}

function fromLeafletLatLng(latlng) {
  return new GLatLng(latlng.lat, latlng.lng);
}

// ------------------------------------------------------------------ events

// Listeners of every object, kept apart from the objects themselves so that
// GUnload can drop them all.
var registry = new Map();

function GEventListener(source, eventName, handler, domHandler) {
  this.source = source;
  this.eventName = eventName;
  this.handler = handler;
  this.domHandler = domHandler;
}

function register(listener) {
  var events = registry.get(listener.source);
  if (!events) {
    events = {};
    registry.set(listener.source, events);
  }
  (events[listener.eventName] = events[listener.eventName] || []).push(listener);
  return listener;
}

var GEvent = {
  addListener: function (source, eventName, handler) {
    return register(new GEventListener(source, eventName, handler, null));
  },
  addDomListener: function (node, eventName, handler) {
    var domHandler = function (event) {
      return handler.call(node, event);
    };
    node.addEventListener(eventName, domHandler, false);
    return register(new GEventListener(node, eventName, handler, domHandler));
  },
  removeListener: function (listener) {
    if (!listener) {
      return;
    }
    if (listener.domHandler) {
      listener.source.removeEventListener(listener.eventName, listener.domHandler, false);
    }
    var events = registry.get(listener.source);
    var list = events && events[listener.eventName];
    if (!list) {
      return;
    }
    for (var i = 0; i < list.length; i++) {
      if (list[i] === listener) {
        list.splice(i, 1);
        return;
      }
    }
  },
  clearListeners: function (source, eventName) {
    var events = registry.get(source);
    if (events) {
      delete events[eventName];
    }
  },
  clearInstanceListeners: function (source) {
    registry.delete(source);
  },
  trigger: function (source, eventName) {
    var events = registry.get(source);
    var list = events && events[eventName];
    if (!list) {
      return;
    }
    var args = Array.prototype.slice.call(arguments, 2);
    // A handler may add or remove listeners: call the ones present now.
    list.slice().forEach(function (listener) {
      listener.handler.apply(source, args);
    });
  },
  bind: function (source, eventName, object, method) {
    return GEvent.addListener(source, eventName, function () {
      return method.apply(object, arguments);
    });
  },
  bindDom: function (node, eventName, object, method) {
    return GEvent.addDomListener(node, eventName, function (event) {
      return method.call(object, event);
    });
  },
  callback: function (object, method) {
    return function () {
      return method.apply(object, arguments);
    };
  },
  callbackArgs: function (object, method) {
    var bound = Array.prototype.slice.call(arguments, 2);
    return function () {
      return method.apply(object, bound);
    };
  }
};

// ------------------------------------------------------------------ values

// A point in degrees. Unless unbounded, the latitude is clamped to -90..90
// and the longitude wrapped into -180..180, as the version 2 API does. A
// coordinate that is not a finite number (a text of hundreds of digits
// reads as Infinity) is kept as it is: such a point cannot be shown, and
// the map and its markers check for it (see isShowable).
function GLatLng(lat, lng, unbounded) {
  lat = Number(lat);
  lng = Number(lng);
  if (!unbounded && isFinite(lat)) {
    lat = clamp(lat, -90, 90);
  }
  if (!unbounded && isFinite(lng) && (lng < -180 || lng > 180)) {
    lng = ((lng + 180) % 360 + 360) % 360 - 180;
  }
  this.y = lat;
  this.x = lng;
}
GLatLng.prototype.lat = function () {
  return this.y;
};
GLatLng.prototype.lng = function () {
  return this.x;
};
GLatLng.prototype.latRadians = function () {
  return this.y * Math.PI / 180;
};
GLatLng.prototype.lngRadians = function () {
  return this.x * Math.PI / 180;
};
GLatLng.prototype.equals = function (other) {
  return !!other && this.y === other.lat() && this.x === other.lng();
};
// Great-circle distance in metres.
GLatLng.prototype.distanceFrom = function (other, radius) {
  return L.latLng(this.y, this.x).distanceTo(L.latLng(other.lat(), other.lng())) *
         (radius ? radius / 6371000 : 1);
};
GLatLng.prototype.toUrlValue = function (precision) {
  var factor = Math.pow(10, precision === undefined ? 6 : precision);
  return String(Math.round(this.y * factor) / factor) + ',' +
         String(Math.round(this.x * factor) / factor);
};
GLatLng.prototype.toString = function () {
  return '(' + this.y + ', ' + this.x + ')';
};

function GLatLngBounds(sw, ne) {
  this._sw = sw || null;
  this._ne = ne || null;
}
GLatLngBounds.prototype.getSouthWest = function () {
  return this._sw;
};
GLatLngBounds.prototype.getNorthEast = function () {
  return this._ne;
};
GLatLngBounds.prototype.isEmpty = function () {
  return !this._sw;
};
GLatLngBounds.prototype.extend = function (latlng) {
  if (!this._sw) {
    this._sw = new GLatLng(latlng.lat(), latlng.lng());
    this._ne = new GLatLng(latlng.lat(), latlng.lng());
    return;
  }
  this._sw = new GLatLng(Math.min(this._sw.lat(), latlng.lat()),
                         Math.min(this._sw.lng(), latlng.lng()));
  this._ne = new GLatLng(Math.max(this._ne.lat(), latlng.lat()),
                         Math.max(this._ne.lng(), latlng.lng()));
};
GLatLngBounds.prototype.contains = function (latlng) {
  return !this.isEmpty() && latlng.lat() >= this._sw.lat() && latlng.lat() <= this._ne.lat() &&
         latlng.lng() >= this._sw.lng() && latlng.lng() <= this._ne.lng();
};
GLatLngBounds.prototype.containsLatLng = GLatLngBounds.prototype.contains;
GLatLngBounds.prototype.getCenter = function () {
  return new GLatLng((this._sw.lat() + this._ne.lat()) / 2, (this._sw.lng() + this._ne.lng()) / 2);
};

function GPoint(x, y) {
  this.x = x;
  this.y = y;
}
GPoint.prototype.equals = function (other) {
  return !!other && this.x === other.x && this.y === other.y;
};
GPoint.prototype.toString = function () {
  return '(' + this.x + ', ' + this.y + ')';
};

function GSize(width, height) {
  this.width = width;
  this.height = height;
}
GSize.prototype.equals = function (other) {
  return !!other && this.width === other.width && this.height === other.height;
};
GSize.prototype.toString = function () {
  return '(' + this.width + ', ' + this.height + ')';
};

// ------------------------------------------------------------------ map types

function GMapType(name, shortName, key) {
  this._name = name;
  this._shortName = shortName;
  this._key = key;
}
GMapType.prototype.getName = function (short) {
  return short ? this._shortName : this._name;
};
GMapType.prototype.getMinimumResolution = function () {
  return MIN_ZOOM;
};
GMapType.prototype.getMaximumResolution = function () {
  return MAX_ZOOM;
};

var G_NORMAL_MAP = new GMapType('Map', 'Map', 'street');
var G_SATELLITE_MAP = new GMapType('Satellite', 'Sat', 'satellite');
var G_HYBRID_MAP = new GMapType('Hybrid', 'Hyb', 'hybrid');
var G_PHYSICAL_MAP = new GMapType('Terrain', 'Ter', 'street');

// Without imagery the satellite and hybrid types would only repeat the street
// map, so the map then offers the street map alone.
var G_DEFAULT_MAP_TYPES =
    config.imagery ? [G_NORMAL_MAP, G_SATELLITE_MAP, G_HYBRID_MAP] : [G_NORMAL_MAP];

function tileLayer(source) {
  return L.tileLayer(source.url, {
    attribution: source.attribution,
    minZoom: MIN_ZOOM,
    maxZoom: MAX_ZOOM,
    maxNativeZoom: source.maxNativeZoom
  });
}

// The sources a map type draws, as the configuration allows.
// A sharp first screen: imagery is drawn up to this many levels above its
// source's own highest level (tiles enlarged up to four times); closer in,
// Satellite and Hybrid draw the street map instead, and say so.
var MAX_ENLARGED_LEVELS = 2;

// The imagery sources a type would draw: none for the street map.
function imageryOf(type) {
  if (!config.imagery || (type._key !== 'satellite' && type._key !== 'hybrid')) {
    return [];
  }
  return type._key === 'hybrid' && config.labels ? [config.imagery, config.labels]
                                                 : [config.imagery];
}

// Whether a type that should draw imagery draws the street map at a zoom.
function streetInsteadOf(type, zoom) {
  return imageryOf(type).some(function (source) {
    return zoom > source.maxNativeZoom + MAX_ENLARGED_LEVELS;
  });
}

// The sources a map type draws at a zoom, as the configuration allows.
function sourcesOf(type, zoom) {
  var imagery = imageryOf(type);
  return imagery.length === 0 || streetInsteadOf(type, zoom) ? [config.street] : imagery;
}

// Said in the attribution while imagery gives way to the street map.
var STREET_INSTEAD_NOTE = 'Street map: the imagery does not reach this zoom';

// ------------------------------------------------------------------ map

var maps = [];

function GMap2(container, opts) {
  opts = opts || {};
  if (opts.size) {
    container.style.width = opts.size.width + 'px';
    container.style.height = opts.size.height + 'px';
  }
  this._container = container;
  this._mapTypes = (opts.mapTypes || G_DEFAULT_MAP_TYPES).slice();
  this._currentType = this._mapTypes[0];
  this._typeLayers = {};
  this._overlays = [];
  this._controls = [];
  this._infoWindow = null;
  this._infoWindowAnchor = null;
  this._leaflet = L.map(container, {
    zoomControl: false,
    attributionControl: true,
    minZoom: MIN_ZOOM,
    maxZoom: MAX_ZOOM,
    dragging: INTERACTION_DEFAULTS.dragging,
    // Leaflet's own keeps the point under the mouse; ours centres on it.
    doubleClickZoom: false,
    scrollWheelZoom: INTERACTION_DEFAULTS.scrollWheelZoom,
    boxZoom: INTERACTION_DEFAULTS.boxZoom,
    keyboard: INTERACTION_DEFAULTS.keyboard,
    // Leaflet's closes the window on a click on a marker too; ours does not.
    closePopupOnClick: false
  });
  this._doubleClickZoom = INTERACTION_DEFAULTS.doubleClickZoom;
  this._zoomBefore = null;
  this._streetInstead = false;
  this._wireEvents();
  maps.push(this);
}

GMap2.prototype._wireEvents = function () {
  var self = this;
  var map = this._leaflet;
  map.on('click', function (e) {
    if (INTERACTION_DEFAULTS.closeInfoWindowOnClick) {
      self.closeInfoWindow();
    }
    GEvent.trigger(self, 'click', null, fromLeafletLatLng(e.latlng));
  });
  map.on('dblclick', function (e) {
    if (self._doubleClickZoom) {
      map.setView(e.latlng, validZoom(map.getZoom() + 1), {animate: false});
    }
    GEvent.trigger(self, 'dblclick', null, fromLeafletLatLng(e.latlng));
  });
  map.on('mousemove', function (e) {
    GEvent.trigger(self, 'mousemove', fromLeafletLatLng(e.latlng));
  });
  map.on('mouseover', function (e) {
    GEvent.trigger(self, 'mouseover', fromLeafletLatLng(e.latlng));
  });
  map.on('mouseout', function (e) {
    GEvent.trigger(self, 'mouseout', fromLeafletLatLng(e.latlng));
  });
  ['movestart', 'move', 'moveend', 'dragstart', 'drag', 'dragend'].forEach(function (name) {
    map.on(name, function () {
      GEvent.trigger(self, name);
    });
  });
  map.on('zoomstart', function () {
    self._zoomBefore = map.getZoom();
  });
  map.on('zoomend', function () {
    self._showType(self._currentType);
    var before = self._zoomBefore;
    self._zoomBefore = null;
    if (before !== null && before !== map.getZoom()) {
      GEvent.trigger(self, 'zoomend', before, map.getZoom());
    }
  });
  map.on('popupopen', function (e) {
    if (e.popup !== self._infoWindow) {
      return;
    }
    GEvent.trigger(self, 'infowindowopen');
    if (self._infoWindowAnchor) {
      GEvent.trigger(self._infoWindowAnchor, 'infowindowopen');
    }
  });
  map.on('popupclose', function (e) {
    if (e.popup !== self._infoWindow) {
      return;
    }
    var anchor = self._infoWindowAnchor;
    self._infoWindow = null;
    self._infoWindowAnchor = null;
    GEvent.trigger(self, 'infowindowclose');
    if (anchor) {
      GEvent.trigger(anchor, 'infowindowclose');
    }
  });
};

// One layer group per distinct set of sources, shared by the types and
// zoom levels that draw the same sources.
GMap2.prototype._layerOf = function (type, zoom) {
  var sources = sourcesOf(type, zoom);
  var key = sources.map(function (source) {
    return source.url;
  }).join(' ');
  if (!this._typeLayers[key]) {
    this._typeLayers[key] = L.layerGroup(sources.map(tileLayer));
  }
  return this._typeLayers[key];
};

GMap2.prototype._showType = function (type) {
  var map = this._leaflet;
  var zoom = map.getZoom();
  var wanted = this._layerOf(type, zoom);
  var instead = streetInsteadOf(type, zoom);
  if (instead !== this._streetInstead && map.attributionControl) {
    map.attributionControl[instead ? 'addAttribution' : 'removeAttribution'](STREET_INSTEAD_NOTE);
  }
  this._streetInstead = instead;
  for (var key in this._typeLayers) {
    if (this._typeLayers[key] !== wanted && map.hasLayer(this._typeLayers[key])) {
      map.removeLayer(this._typeLayers[key]);
    }
  }
  if (!map.hasLayer(wanted)) {
    map.addLayer(wanted);
  }
};

GMap2.prototype.isLoaded = function () {
  return !!this._leaflet._loaded;
};

// Centres the map at once, without animation; zoom and type are optional.
GMap2.prototype.setCenter = function (center, zoom, type) {
  var level;
  if (zoom === undefined || zoom === null) {
    level = this.isLoaded() ? this._leaflet.getZoom() : MIN_ZOOM;
  } else {
    level = validZoom(zoom);
  }
  if (!isShowable(center)) {
    // Nowhere to centre on: the whole world, so the map is not blank.
    level = MIN_ZOOM;
  }
  this._leaflet.setView(toLeafletLatLng(center), level, {animate: false});
  if (type) {
    this.setMapType(type);
  } else {
    this._showType(this._currentType);
  }
};

GMap2.prototype.getCenter = function () {
  return fromLeafletLatLng(this._leaflet.getCenter());
};

GMap2.prototype.getZoom = function () {
  return this._leaflet.getZoom();
};

GMap2.prototype.setZoom = function (level) {
  this._leaflet.setZoom(validZoom(level), {animate: false});
};

GMap2.prototype.zoomIn = function () {
  this.setZoom(this.getZoom() + 1);
};

GMap2.prototype.zoomOut = function () {
  this.setZoom(this.getZoom() - 1);
};

GMap2.prototype.panTo = function (center) {
  if (!isShowable(center)) {
    return;
  }
  this._leaflet.panTo(toLeafletLatLng(center));
};

GMap2.prototype.panBy = function (distance) {
  this._leaflet.panBy(L.point(-distance.width, -distance.height));
};

// Pans by half the map's size: +1 moves the picture right or down.
GMap2.prototype.panDirection = function (dx, dy) {
  var size = this._leaflet.getSize();
  this._leaflet.panBy(L.point(-dx * size.x / 2, -dy * size.y / 2));
};

GMap2.prototype.getBounds = function () {
  var bounds = this._leaflet.getBounds();
  return new GLatLngBounds(fromLeafletLatLng(bounds.getSouthWest()),
                           fromLeafletLatLng(bounds.getNorthEast()));
};

GMap2.prototype.getSize = function () {
  var size = this._leaflet.getSize();
  return new GSize(size.x, size.y);
};

GMap2.prototype.getContainer = function () {
  return this._container;
};

GMap2.prototype.checkResize = function () {
  this._leaflet.invalidateSize(false);
};

GMap2.prototype.getMapTypes = function () {
  return this._mapTypes.slice();
};

GMap2.prototype.getCurrentMapType = function () {
  return this._currentType;
};

GMap2.prototype.setMapType = function (type) {
  var changed = type !== this._currentType;
  this._currentType = type;
  if (this.isLoaded()) {
    this._showType(type);
  }
  if (changed) {
    GEvent.trigger(this, 'maptypechanged');
  }
};

GMap2.prototype.addMapType = function (type) {
  if (this._mapTypes.indexOf(type) < 0) {
    this._mapTypes.push(type);
  }
};

GMap2.prototype.removeMapType = function (type) {
  var index = this._mapTypes.indexOf(type);
  if (index >= 0 && this._mapTypes.length > 1) {
    this._mapTypes.splice(index, 1);
  }
};

GMap2.prototype.addControl = function (control) {
  if (this._controls.indexOf(control) >= 0) {
    return;
  }
  control._leaflet = control._makeLeafletControl(this);
  this._leaflet.addControl(control._leaflet);
  this._controls.push(control);
};

GMap2.prototype.removeControl = function (control) {
  var index = this._controls.indexOf(control);
  if (index < 0) {
    return;
  }
  this._leaflet.removeControl(control._leaflet);
  control._leaflet = null;
  this._controls.splice(index, 1);
};

GMap2.prototype.addOverlay = function (overlay) {
  if (this._overlays.indexOf(overlay) >= 0) {
    return;
  }
  this._overlays.push(overlay);
  overlay.initialize(this);
  GEvent.trigger(this, 'addoverlay', overlay);
};

GMap2.prototype.removeOverlay = function (overlay) {
  var index = this._overlays.indexOf(overlay);
  if (index < 0) {
    return;
  }
  this._overlays.splice(index, 1);
  overlay.remove();
  GEvent.trigger(this, 'removeoverlay', overlay);
};

GMap2.prototype.clearOverlays = function () {
  var overlays = this._overlays;
  this._overlays = [];
  overlays.forEach(function (overlay) {
    overlay.remove();
  });
  GEvent.trigger(this, 'clearoverlays');
};

// The map's one info window; opening another closes the one that is open.
// offset shifts the window's tip, in pixels, from the point.
GMap2.prototype._openInfoWindow = function (latlng, content, offset, anchor) {
  var popup = L.popup({
    offset: offset || L.point(0, 7),
    autoClose: true,
    maxWidth: 640
  });
  if (!isShowable(latlng)) {
    // The window opens over the map's centre and says why the point is
    // missing, above what it was to show.
    var box = document.createElement('div');
    box.appendChild(unshowableNotice(latlng));
    var body = document.createElement('div');
    if (typeof content === 'string') {
      body.innerHTML = content;
    } else {
      body.appendChild(content);
    }
    box.appendChild(body);
    content = box;
    latlng = this.getCenter();
    popup.options.offset = L.point(0, 7);
  }
  popup.setLatLng(toLeafletLatLng(latlng)).setContent(content);
  this._infoWindow = popup;
  this._infoWindowAnchor = anchor || null;
  this._leaflet.openPopup(popup);
};

GMap2.prototype.openInfoWindowHtml = function (latlng, html) {
  this._openInfoWindow(latlng, String(html));
};

GMap2.prototype.openInfoWindow = function (latlng, content) {
  this._openInfoWindow(latlng, content);
};

GMap2.prototype.closeInfoWindow = function () {
  if (this._infoWindow) {
    this._leaflet.closePopup(this._infoWindow);
  }
};

GMap2.prototype._unload = function () {
  this._leaflet.remove();
};

// Interactions the version 2 map has on by default; the switches keep them.
GMap2.prototype.enableDoubleClickZoom = function () {
  this._doubleClickZoom = true;
};
GMap2.prototype.disableDoubleClickZoom = function () {
  this._doubleClickZoom = false;
};
GMap2.prototype.doubleClickZoomEnabled = function () {
  return this._doubleClickZoom;
};
['Dragging', 'ScrollWheelZoom'].forEach(function (name) {
  var handler = name.charAt(0).toLowerCase() + name.slice(1);
  GMap2.prototype['enable' + name] = function () {
    this._leaflet[handler].enable();
  };
  GMap2.prototype['disable' + name] = function () {
    this._leaflet[handler].disable();
  };
});
GMap2.prototype.draggingEnabled = function () {
  return this._leaflet.dragging.enabled();
};
GMap2.prototype.enableContinuousZoom = function () {};
GMap2.prototype.disableContinuousZoom = function () {};
GMap2.prototype.enableInfoWindow = function () {};
GMap2.prototype.disableInfoWindow = function () {};

// ------------------------------------------------------------------ controls

function GControl() {}

// Height of one zoom level on the large control's slider, in pixels.
var SLIDER_STEP = 7;

// A button of the map's controls: a link that acts on a click and never
// navigates.
function controlButton(parent, className, html, title, action) {
  var link = L.DomUtil.create('a', className, parent);
  link.href = '#';
  link.innerHTML = html;
  link.title = title;
  link.setAttribute('role', 'button');
  link.setAttribute('aria-label', title);
  L.DomEvent.on(link, 'click', function (e) {
    L.DomEvent.preventDefault(e);
    action();
  });
  return link;
}

// The large map control: pan arrows around the map's centre, and zoom in and
// out buttons with a slider of the zoom levels between them.
var LargeMapControl = L.Control.extend({
  options: {position: 'topleft'},
  initialize: function (gmap) {
    this._gmap = gmap;
  },
  onAdd: function () {
    var gmap = this._gmap;
    var container = L.DomUtil.create('div', 'tabletmap-largemapcontrol');
    L.DomEvent.disableClickPropagation(container);
    L.DomEvent.disableScrollPropagation(container);
    var pan = L.DomUtil.create('div', 'tabletmap-pan', container);
    controlButton(pan, 'tabletmap-pan-up', '&#9650;', 'Pan up', function () {
      gmap.panDirection(0, 1);
    });
    controlButton(pan, 'tabletmap-pan-left', '&#9664;', 'Pan left', function () {
      gmap.panDirection(1, 0);
    });
    controlButton(pan, 'tabletmap-pan-right', '&#9654;', 'Pan right', function () {
      gmap.panDirection(-1, 0);
    });
    controlButton(pan, 'tabletmap-pan-down', '&#9660;', 'Pan down', function () {
      gmap.panDirection(0, -1);
    });
    var zoom = L.DomUtil.create('div', 'leaflet-bar tabletmap-zoom', container);
    this._zoomIn = controlButton(zoom, 'leaflet-control-zoom-in', '+', 'Zoom In', function () {
      gmap.zoomIn();
    });
    this._slider = L.DomUtil.create('div', 'tabletmap-slider', zoom);
    this._slider.style.height = (MAX_ZOOM - MIN_ZOOM + 1) * SLIDER_STEP + 'px';
    this._slider.title = 'Zoom level';
    this._knob = L.DomUtil.create('div', 'tabletmap-slider-knob', this._slider);
    L.DomEvent.on(this._slider, 'mousedown', this._startSliding, this);
    this._zoomOut = controlButton(zoom, 'leaflet-control-zoom-out', '&#8722;', 'Zoom Out',
                                  function () {
                                    gmap.zoomOut();
                                  });
    gmap._leaflet.on('zoomend zoomlevelschange', this._update, this);
    this._update();
    return container;
  },
  onRemove: function () {
    this._gmap._leaflet.off('zoomend zoomlevelschange', this._update, this);
    this._stopSliding();
  },
  // The level under a point of the slider: the highest at its top.
  _levelAt: function (clientY) {
    var top = this._slider.getBoundingClientRect().top;
    return validZoom(MAX_ZOOM - Math.floor((clientY - top) / SLIDER_STEP));
  },
  // A press on the slider sets the level under it, and the level follows
  // the mouse until the button is released.
  _startSliding: function (e) {
    L.DomEvent.preventDefault(e);
    this._gmap.setZoom(this._levelAt(e.clientY));
    L.DomEvent.on(document, 'mousemove', this._slide, this);
    L.DomEvent.on(document, 'mouseup', this._stopSliding, this);
  },
  _slide: function (e) {
    var level = this._levelAt(e.clientY);
    if (level !== this._gmap.getZoom()) {
      this._gmap.setZoom(level);
    }
  },
  _stopSliding: function () {
    L.DomEvent.off(document, 'mousemove', this._slide, this);
    L.DomEvent.off(document, 'mouseup', this._stopSliding, this);
  },
  _update: function () {
    var zoom = this._gmap.getZoom();
    zoom = zoom === undefined ? MIN_ZOOM : zoom;
    this._knob.style.top = (MAX_ZOOM - zoom) * SLIDER_STEP + 'px';
    this._knob.title = 'Zoom level ' + zoom;
    L.DomUtil[zoom <= MIN_ZOOM ? 'addClass' : 'removeClass'](this._zoomOut, 'leaflet-disabled');
    L.DomUtil[zoom >= MAX_ZOOM ? 'addClass' : 'removeClass'](this._zoomIn, 'leaflet-disabled');
  }
});

function GLargeMapControl() {}
GLargeMapControl.prototype = new GControl();
GLargeMapControl.prototype._makeLeafletControl = function (gmap) {
  return new LargeMapControl(gmap);
};

// The map type control: a row of buttons, one for each of the map's types,
// the current one marked.
var MapTypeControl = L.Control.extend({
  options: {position: 'topright'},
  initialize: function (gmap) {
    this._gmap = gmap;
  },
  onAdd: function () {
    var gmap = this._gmap;
    var container = L.DomUtil.create('div', 'tabletmap-maptypes');
    L.DomEvent.disableClickPropagation(container);
    L.DomEvent.disableScrollPropagation(container);
    this._buttons = gmap.getMapTypes().map(function (type) {
      var button = controlButton(container, 'tabletmap-maptype', '', type.getName(), function () {
        gmap.setMapType(type);
      });
      button.textContent = type.getName();
      return {type: type, element: button};
    });
    this._note = L.DomUtil.create('span', 'tabletmap-maptype-note', container);
    this._note.textContent = 'Street map at this zoom';
    this._listener = GEvent.bind(gmap, 'maptypechanged', this, this._update);
    gmap._leaflet.on('zoomend', this._update, this);
    this._update();
    return container;
  },
  onRemove: function () {
    GEvent.removeListener(this._listener);
    this._gmap._leaflet.off('zoomend', this._update, this);
  },
  _update: function () {
    var current = this._gmap.getCurrentMapType();
    this._buttons.forEach(function (button) {
      var active = button.type === current;
      L.DomUtil[active ? 'addClass' : 'removeClass'](button.element, 'tabletmap-maptype-active');
      button.element.setAttribute('aria-pressed', active ? 'true' : 'false');
    });
    this._note.style.display = this._gmap._streetInstead ? '' : 'none';
  }
});

function GMapTypeControl() {}
GMapTypeControl.prototype = new GControl();
GMapTypeControl.prototype._makeLeafletControl = function (gmap) {
  return new MapTypeControl(gmap);
};

function GScaleControl() {}
GScaleControl.prototype = new GControl();
GScaleControl.prototype._makeLeafletControl = function () {
  return L.control.scale({position: 'bottomleft'});
};

// ------------------------------------------------------------------ overlays

function GOverlay() {}

// Leaflet's default icon: the tip of the pin is at the point, and the info
// window opens above its head.
var MARKER_INFO_OFFSET = L.point(1, -27);

function GMarker(latlng, opts) {
  opts = opts || {};
  this._latlng = new GLatLng(latlng.lat(), latlng.lng(), true);
  this._title = opts.title === undefined ? '' : String(opts.title);
  this._draggable = !!opts.draggable;
  this._clickable = opts.clickable === undefined ? true : !!opts.clickable;
  this._hidden = !!opts.hide;
  this._map = null;
  this._leaflet = L.marker(toLeafletLatLng(this._latlng), {
    title: this._title,
    alt: this._title,
    draggable: this._draggable,
    interactive: this._clickable || this._draggable,
    keyboard: this._clickable
  });
  this._wireEvents();
}
GMarker.prototype = new GOverlay();

GMarker.prototype._wireEvents = function () {
  var self = this;
  var marker = this._leaflet;
  // A click on a marker reaches the map as a click on that overlay, without
  // a point of its own, and then the marker itself.
  marker.on('click', function () {
    if (self._map) {
      GEvent.trigger(self._map, 'click', self, undefined, self.getLatLng());
    }
    GEvent.trigger(self, 'click', self.getLatLng());
  });
  marker.on('dblclick', function () {
    GEvent.trigger(self, 'dblclick', self.getLatLng());
  });
  ['mousedown', 'mouseup', 'mouseover', 'mouseout'].forEach(function (name) {
    marker.on(name, function () {
      GEvent.trigger(self, name, self.getLatLng());
    });
  });
  marker.on('dragstart', function () {
    GEvent.trigger(self, 'dragstart', self.getLatLng());
  });
  marker.on('drag', function () {
    self._latlng = fromLeafletLatLng(marker.getLatLng());
    self._followWithInfoWindow();
    GEvent.trigger(self, 'drag', self.getLatLng());
  });
  marker.on('dragend', function () {
    self._latlng = fromLeafletLatLng(marker.getLatLng());
    self._followWithInfoWindow();
    GEvent.trigger(self, 'dragend', self.getLatLng());
  });
};

GMarker.prototype._followWithInfoWindow = function () {
  if (this._map && this._map._infoWindowAnchor === this && isShowable(this._latlng)) {
    this._map._infoWindow.setLatLng(toLeafletLatLng(this._latlng));
  }
};

// A marker whose point the map cannot show stays off the map.
GMarker.prototype._onMap = function () {
  return !!this._map && !this._hidden && isShowable(this._latlng);
};

GMarker.prototype._place = function () {
  var map = this._map && this._map._leaflet;
  if (this._onMap()) {
    map.addLayer(this._leaflet);
  } else if (map && map.hasLayer(this._leaflet)) {
    map.removeLayer(this._leaflet);
  }
};

GMarker.prototype.initialize = function (gmap) {
  this._map = gmap;
  if (this._onMap()) {
    gmap._leaflet.addLayer(this._leaflet);
  }
};

GMarker.prototype.remove = function () {
  if (!this._map) {
    return;
  }
  if (this._map._infoWindowAnchor === this) {
    this._map.closeInfoWindow();
  }
  this._map._leaflet.removeLayer(this._leaflet);
  this._map = null;
  GEvent.trigger(this, 'remove');
};

GMarker.prototype.copy = function () {
  return new GMarker(this._latlng, {
    title: this._title,
    draggable: this._draggable,
    clickable: this._clickable
  });
};

GMarker.prototype.getLatLng = function () {
  return this._latlng;
};
GMarker.prototype.getPoint = GMarker.prototype.getLatLng;

GMarker.prototype.setLatLng = function (latlng) {
  this._latlng = new GLatLng(latlng.lat(), latlng.lng(), true);
  this._leaflet.setLatLng(toLeafletLatLng(this._latlng));
  this._place();
  this._followWithInfoWindow();
};
GMarker.prototype.setPoint = GMarker.prototype.setLatLng;

GMarker.prototype.getTitle = function () {
  return this._title;
};

GMarker.prototype.draggable = function () {
  return this._draggable;
};

GMarker.prototype.draggingEnabled = function () {
  return !!(this._leaflet.dragging && this._leaflet.dragging.enabled());
};

GMarker.prototype.enableDragging = function () {
  if (this._draggable && this._leaflet.dragging) {
    this._leaflet.dragging.enable();
  }
};

GMarker.prototype.disableDragging = function () {
  if (this._leaflet.dragging) {
    this._leaflet.dragging.disable();
  }
};

GMarker.prototype.hide = function () {
  this._hidden = true;
  this._place();
};

GMarker.prototype.show = function () {
  this._hidden = false;
  this._place();
};

GMarker.prototype.isHidden = function () {
  return this._hidden;
};

// The map's info window over this marker; a marker on no map has none.
GMarker.prototype.openInfoWindowHtml = function (html) {
  if (this._map) {
    this._map._openInfoWindow(this._latlng, String(html), MARKER_INFO_OFFSET, this);
  }
};

GMarker.prototype.openInfoWindow = function (content) {
  if (this._map) {
    this._map._openInfoWindow(this._latlng, content, MARKER_INFO_OFFSET, this);
  }
};

GMarker.prototype.closeInfoWindow = function () {
  if (this._map && this._map._infoWindowAnchor === this) {
    this._map.closeInfoWindow();
  }
};

GMarker.prototype.bindInfoWindowHtml = function (html) {
  var self = this;
  GEvent.addListener(this, 'click', function () {
    self.openInfoWindowHtml(html);
  });
};

GMarker.prototype.bindInfoWindow = function (content) {
  var self = this;
  GEvent.addListener(this, 'click', function () {
    self.openInfoWindow(content);
  });
};

// ------------------------------------------------------------------ geocoder

// Status codes of geocoder answers.
var G_GEO_SUCCESS = 200;
var G_GEO_SERVER_ERROR = 500;
var G_GEO_MISSING_QUERY = 601;
var G_GEO_UNKNOWN_ADDRESS = 602;
var G_GEO_UNAVAILABLE_ADDRESS = 603;
var G_GEO_BAD_KEY = 610;
var G_GEO_TOO_MANY_QUERIES = 620;

// The provider has no address search: every query is answered, later, as an
// address that was not found.
function GClientGeocoder() {}
GClientGeocoder.prototype.getLatLng = function (address, callback) {
  setTimeout(function () {
    callback(null);
  }, 0);
};
GClientGeocoder.prototype.getLocations = function (query, callback) {
  var name = typeof query === 'string' ? query : String(query);
  setTimeout(function () {
    callback({
      name: name,
      Status: {code: name ? G_GEO_UNKNOWN_ADDRESS : G_GEO_MISSING_QUERY, request: 'geocode'}
    });
  }, 0);
};
GClientGeocoder.prototype.setBaseCountryCode = function () {};
GClientGeocoder.prototype.setViewport = function () {};
GClientGeocoder.prototype.reset = function () {};

// ------------------------------------------------------------------ globals

function GBrowserIsCompatible() {
  return true;
}

// Takes the maps down and drops every listener, when the page is left.
function GUnload() {
  var unloading = maps;
  maps = [];
  unloading.forEach(function (gmap) {
    gmap._unload();
  });
  registry.forEach(function (events) {
    for (var name in events) {
      events[name].forEach(function (listener) {
        if (listener.domHandler) {
          listener.source.removeEventListener(name, listener.domHandler, false);
        }
      });
    }
  });
  registry.clear();
}

var exported = {
  GBrowserIsCompatible: GBrowserIsCompatible,
  GUnload: GUnload,
  GEvent: GEvent,
  GEventListener: GEventListener,
  GLatLng: GLatLng,
  GLatLngBounds: GLatLngBounds,
  GPoint: GPoint,
  GSize: GSize,
  GMapType: GMapType,
  G_NORMAL_MAP: G_NORMAL_MAP,
  G_SATELLITE_MAP: G_SATELLITE_MAP,
  G_HYBRID_MAP: G_HYBRID_MAP,
  G_PHYSICAL_MAP: G_PHYSICAL_MAP,
  G_DEFAULT_MAP_TYPES: G_DEFAULT_MAP_TYPES,
  GMap2: GMap2,
  GControl: GControl,
  GLargeMapControl: GLargeMapControl,
  GLargeMapControl3D: GLargeMapControl,
  GMapTypeControl: GMapTypeControl,
  GScaleControl: GScaleControl,
  GOverlay: GOverlay,
  GMarker: GMarker,
  GClientGeocoder: GClientGeocoder,
  G_GEO_SUCCESS: G_GEO_SUCCESS,
  G_GEO_SERVER_ERROR: G_GEO_SERVER_ERROR,
  G_GEO_MISSING_QUERY: G_GEO_MISSING_QUERY,
  G_GEO_UNKNOWN_ADDRESS: G_GEO_UNKNOWN_ADDRESS,
  G_GEO_UNAVAILABLE_ADDRESS: G_GEO_UNAVAILABLE_ADDRESS,
  G_GEO_BAD_KEY: G_GEO_BAD_KEY,
  G_GEO_TOO_MANY_QUERIES: G_GEO_TOO_MANY_QUERIES
};
for (var name in exported) {
  window[name] = exported[name];
}
