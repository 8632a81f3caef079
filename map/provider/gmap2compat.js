// The names of the version 2 map script that the map page uses, built on
// Leaflet: GMap2 with its large map and map type controls, GLatLng, GMarker
// with its info window, GEvent's listeners, GClientGeocoder, GUnload.
//
// The provider serves this file after Leaflet and after the one global that
// configures it, tabletmapMapConfig:
//   { base: scheme://host of the stylesheets and Leaflet's images,
//     street: Source, imagery: Source|null, labels: Source|null }
// with Source = { url, attribution, maxNativeZoom, packages: [Package] }:
// maxNativeZoom is the network source's highest level (null without one),
// and Package = { attribution, bounds: [west, south, east, north], minZoom,
// maxZoom } is a map package on disk that the provider asks first; its
// attribution is plain text. It runs synchronously in the page's head,
// before the page's own script.
//
// The map view talks with the layer outside the page's text, through the
// channel section below. What the page calls follows the version 2 API's
// documented behaviour; the page is never changed to suit Leaflet. Only
// Leaflet's public API is used.
(function () {
  'use strict';

  var config = window.tabletmapMapConfig;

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

  // A sharp first screen: imagery is drawn up to this many levels above its
  // source's own highest level (tiles enlarged up to four times); closer in,
  // Satellite and Hybrid draw the street map instead, and say so.
  var MAX_ENLARGED_LEVELS = 2;
  var STREET_INSTEAD_NOTE = 'Street map: the imagery does not reach this zoom';

  // Leaflet's default icon: the tip of the pin is at the point, and the info
  // window opens above its head.
  var MARKER_INFO_OFFSET = L.point(1, -27);
  var INFO_OFFSET = L.point(0, 7);
  // The info window is no larger than the map's inner area (the map less
  // this share of its size on each side), however long a line it holds, so
  // that the map and its controls stay in view around it: its text at most
  // this wide, and no wider or taller than that area less the room its
  // frame takes; a longer line is cut with an ellipsis, and what is taller
  // scrolls.
  var INFO_MARGIN = 0.2;
  var INFO_MAX_WIDTH = 640;
  var INFO_MIN_SIZE = 50;
  var INFO_FRAME_WIDTH = 42;
  var INFO_FRAME_HEIGHT = 30;

  // Height of one zoom level on the large control's slider, in pixels.
  var SLIDER_STEP = 7;

  // ---------------------------------------------------------------- the view

  // The channel to the map view, whose messages both ways the view writes
  // down in one table (map/mapchannel.cpp). The view hands each document its
  // preferences before the page runs:
  //   window.tabletmapMapPreferences = {
  //     load: number, mapType: 'street'|'satellite'|'hybrid',
  //     trailView: 'shown'|'hidden',
  //     live: {latitude, longitude, stale: 0|1},
  //     trail: [latitude, longitude, breaks: 0|1, ...]}
  // the number of the document's load, the type the user last picked and
  // how the user last left the trail (each left out until the user picks),
  // the live position (left out until there is one) and the trail so far.
  // The layer tells the view in console lines
  //   'tabletmap:' + message + (' ' + field)... + ' ' + load
  // which the view hears only from this script. Once the layer has said it
  // is ready, the view calls window.tabletmapLayer.live(load, latitude,
  // longitude, stale), .extendTrail(load, [latitude, longitude, breaks,
  // ...]) and .restartTrail(load, [...]) with numbers only; a call for
  // another load does nothing.
  var channel = (function () {
    var preferences = window.tabletmapMapPreferences || {};

    function tell(message) {
      console.info('tabletmap:' + message + ' ' + preferences.load);
    }

    return {
      // The type the user picked on an earlier page, or undefined.
      mapType: preferences.mapType,
      // Whether the user hid the trail on an earlier page.
      trailHidden: preferences.trailView === 'hidden',
      // The live position when the page started, or undefined.
      live: preferences.live,
      // The trail when the page started.
      trail: Array.isArray(preferences.trail) ? preferences.trail : [],
      // Takes the view's calls: `calls` maps each call's name to its handler,
      // which gets the call's numbers; a call for another load is dropped.
      answer: function (calls) {
        var layer = {};
        Object.keys(calls).forEach(function (name) {
          layer[name] = function (load) {
            if (load === preferences.load) {
              calls[name].apply(null, Array.prototype.slice.call(arguments, 1));
            }
          };
        });
        Object.defineProperty(window, 'tabletmapLayer', {value: Object.freeze(layer)});
      },
      // The page's map exists and takes the view's calls.
      ready: function () {
        tell('ready');
      },
      // The page's map has painted.
      drawn: function () {
        tell('drawn');
      },
      // The user set this zoom level on the map.
      zoomChosen: function (level) {
        tell('zoom ' + level);
      },
      // The user picked the map type of this key.
      mapTypePicked: function (key) {
        tell('maptype ' + key);
      },
      // The user hid or showed the trail.
      trailShown: function (shown) {
        tell('trail ' + (shown ? 'shown' : 'hidden'));
      },
      // The user cleared the trail.
      trailCleared: function () {
        tell('trailcleared');
      }
    };
  })();

  // ---------------------------------------------------------------- styles

  // Leaflet's stylesheet and the layer's own, from the provider. Settled
  // once both have loaded (or failed): the view is told the map has drawn
  // only then, so that no frame shows the controls unstyled.
  var styled = Promise.all(['/leaflet/leaflet.css', '/layer/tabletmap.css'].map(function (path) {
    var head = document.head || document.documentElement;
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = config.base + path;
    var settled = new Promise(function (resolve) {
      link.onload = link.onerror = resolve;
    });
    head.appendChild(link);
    return settled;
  }));

  // Marker images come from the provider too, whether or not the stylesheet
  // has loaded when the first marker is made.
  L.Icon.Default.imagePath = config.base + '/leaflet/images/';

  // ---------------------------------------------------------------- helpers

  function clamp(value, low, high) {
    return Math.min(Math.max(value, low), high);
  }

  // A zoom level the map can show: whole levels from 0 to 19. A level outside
  // that range (the page passes -1 when no scale is chosen) becomes the
  // nearest valid one; anything that is not a number gives the lowest.
  function validZoom(zoom) {
    var level = Math.round(Number(zoom));
    return isNaN(level) ? MIN_ZOOM : clamp(level, MIN_ZOOM, MAX_ZOOM);
  }

  // ---------------------------------------------------------------- events

  // Listeners of every object, kept apart from the objects themselves so that
  // GUnload can drop them all.
  var registry = new Map();

  var GEvent = {
    addListener: function (source, eventName, handler) {
      var events = registry.get(source);
      if (!events) {
        events = {};
        registry.set(source, events);
      }
      var listener = {source: source, eventName: eventName, handler: handler};
      (events[eventName] = events[eventName] || []).push(listener);
      return listener;
    },
    removeListener: function (listener) {
      var events = registry.get(listener.source);
      var list = events && events[listener.eventName];
      var index = list ? list.indexOf(listener) : -1;
      if (index >= 0) {
        list.splice(index, 1);
      }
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
    }
  };

  // ---------------------------------------------------------------- points

  // A point in degrees. The latitude is clamped to -90..90 and the longitude
  // wrapped into -180..180, as the version 2 API does. A coordinate that is
  // not a finite number (a text of hundreds of digits reads as Infinity) is
  // kept as it is: such a point cannot be shown, and the map and its markers
  // check for it (see isShowable).
  function GLatLng(lat, lng) {
    lat = Number(lat);
    lng = Number(lng);
    if (isFinite(lat)) {
      lat = clamp(lat, -90, 90);
    }
    if (isFinite(lng) && (lng < -180 || lng > 180)) {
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
  GLatLng.prototype.toString = function () {
    return '(' + this.y + ', ' + this.x + ')';
  };

  // Whether the map can show a point: both coordinates finite numbers.
  function isShowable(latlng) {
    return isFinite(latlng.lat()) && isFinite(latlng.lng());
  }

  // A point the map cannot show stands at 0,0 for Leaflet, which would throw;
  // its callers keep it off the map.
  function toLeaflet(latlng) {
    return isShowable(latlng) ? L.latLng(latlng.lat(), latlng.lng()) : L.latLng(0, 0);
  }

  function fromLeaflet(latlng) {
    return new GLatLng(latlng.lat, latlng.lng);
  }

  // Says, in the info window, why a point is not on the map.
  function unshowableNotice(latlng) {
    var notice = document.createElement('div');
    notice.className = 'tabletmap-unshowable';
    notice.textContent = 'The position (' + latlng.lat() + ', ' + latlng.lng() +
                         ') is not a place on the map; the marker is not shown.';
    return notice;
  }

  // ---------------------------------------------------------------- map types

  function GMapType(name, key) {
    this._name = name;
    this._key = key;
  }
  GMapType.prototype.getName = function () {
    return this._name;
  };

  var G_NORMAL_MAP = new GMapType('Map', 'street');
  var G_SATELLITE_MAP = new GMapType('Satellite', 'satellite');
  var G_HYBRID_MAP = new GMapType('Hybrid', 'hybrid');

  // Without imagery the satellite and hybrid types would only repeat the
  // street map, so the map then offers the street map alone.
  var MAP_TYPES = config.imagery ? [G_NORMAL_MAP, G_SATELLITE_MAP, G_HYBRID_MAP] : [G_NORMAL_MAP];

  // The type the user last picked on an earlier page, if the map has it.
  function preferredType() {
    return MAP_TYPES.filter(function (type) {
      return type._key === channel.mapType;
    })[0];
  }

  // The imagery sources a type would draw: none for the street map.
  function imageryOf(type) {
    if (!config.imagery || type === G_NORMAL_MAP) {
      return [];
    }
    return type === G_HYBRID_MAP && config.labels ? [config.imagery, config.labels]
                                                  : [config.imagery];
  }

  // A text as HTML that shows exactly that text: a package's attribution
  // comes from a file from anywhere, and Leaflet writes attributions as HTML.
  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return '&#' + c.charCodeAt(0) + ';';
    });
  }

  // The package of a source that serves a place at a zoom, or null: the
  // first whose bounds hold the place and whose levels start at or below the
  // zoom. Above its highest level the provider enlarges its tiles.
  function packageAt(source, latlng, zoom) {
    var packages = source.packages || [];
    for (var i = 0; i < packages.length; ++i) {
      var b = packages[i].bounds;
      if (zoom >= packages[i].minZoom && latlng.lng >= b[0] && latlng.lat >= b[1] &&
          latlng.lng <= b[2] && latlng.lat <= b[3]) {
        return packages[i];
      }
    }
    return null;
  }

  // How a source is drawn at a place and zoom: from the package that serves
  // the place, every level comes from the provider (which enlarges the
  // package's deepest tiles), and the package is credited first; elsewhere
  // from the network source up to its own highest level. maxZoom is the
  // highest level of what serves the place, null when nothing does.
  function drawingOf(source, latlng, zoom) {
    var pkg = packageAt(source, latlng, zoom);
    if (pkg) {
      return {
        url: source.url,
        attribution: escapeHtml(pkg.attribution) +
                     (source.attribution ? ' | ' + source.attribution : ''),
        nativeZoom: MAX_ZOOM,
        maxZoom: pkg.maxZoom
      };
    }
    return {
      url: source.url,
      attribution: source.attribution,
      nativeZoom: source.maxNativeZoom === null ? MAX_ZOOM : source.maxNativeZoom,
      maxZoom: source.maxNativeZoom
    };
  }

  // Whether a type that should draw imagery draws the street map at a place
  // and zoom: some imagery is not served there, or not closely enough.
  function streetInsteadOf(type, latlng, zoom) {
    return imageryOf(type).some(function (source) {
      var maxZoom = drawingOf(source, latlng, zoom).maxZoom;
      return maxZoom === null || zoom > maxZoom + MAX_ENLARGED_LEVELS;
    });
  }

  // How each source of a map type is drawn at a place and zoom.
  function drawingsOf(type, latlng, zoom) {
    var imagery = imageryOf(type);
    var sources = imagery.length === 0 || streetInsteadOf(type, latlng, zoom) ? [config.street]
                                                                              : imagery;
    return sources.map(function (source) {
      return drawingOf(source, latlng, zoom);
    });
  }

  function tileLayer(drawing) {
    var layer = L.tileLayer(drawing.url, {
      attribution: drawing.attribution,
      minZoom: MIN_ZOOM,
      maxZoom: MAX_ZOOM,
      maxNativeZoom: drawing.nativeZoom
    });
    layer.on('load', tellWhenDrawn);
    return layer;
  }

  // ---------------------------------------------------------------- live position and trail

  // The live position is followed when it leaves the map less this share of
  // the map's size on each side.
  var FOLLOW_MARGIN = 0.2;
  // The live position's own pane: over the page's marker (600) and the info
  // window (700), the thing the user watches; the map's controls (1000, over
  // every pane) stay over it. The dot lets the pointer through, so the info
  // window's link and close button still take clicks under it.
  var LIVE_PANE = 'tabletmapLive';
  var LIVE_PANE_Z = 750;
  // The trail's own pane, under the page's marker and over the tiles; its
  // opacity is the pane's, so that where its pieces meet the line is not
  // drawn darker.
  var TRAIL_PANE = 'tabletmapTrail';
  var TRAIL_PANE_Z = 390;
  var TRAIL_OPACITY = 0.6;
  var TRAIL_LOOK = {color: '#1a73e8', weight: 4, opacity: 1};
  // The trail is drawn as pieces of at most this many points, each piece
  // going on from the last point of the one before unless the line breaks
  // there: a new point redraws only the last piece, not the whole trail.
  var TRAIL_PIECE_POINTS = 500;
  // The program keeps a point of the trail 10 m or more from the last one
  // kept, and breaks the line at a jump of more than 1 km and after the
  // position went stale; the trail's last stretch, from its last point to
  // the live position, follows the same rules.
  var TRAIL_SPACING_METRES = 10;
  var TRAIL_JUMP_METRES = 1000;

  // Whether two values are a position on the earth in degrees; NaN and the
  // infinities fail the comparisons.
  function isPosition(latitude, longitude) {
    return typeof latitude === 'number' && typeof longitude === 'number' &&
           Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
  }

  // What every map of the page shows beside the page's marker: the newest
  // position and its look, and the trail as pieces of points.
  var live = {
    position: null,
    stale: false,
    pieces: [],
    hidden: channel.trailHidden,
    overlays: [],
    // The position went stale since the trail's last point.
    staleSinceKept: false,
    // The line breaks between the trail's last point and the live position:
    // the position came back after going stale, far enough to be kept.
    tailBroken: false
  };

  // The trail's last point, or null.
  function lastTrailPoint() {
    var pieces = live.pieces;
    var last = pieces.length > 0 ? pieces[pieces.length - 1] : null;
    return last ? last[last.length - 1] : null;
  }

  // The trail's last stretch, from its last point to the live position, or
  // null where the line breaks or there is nothing to join.
  function trailTail() {
    var from = lastTrailPoint();
    if (!from || !live.position || live.tailBroken || from.equals(live.position) ||
        from.distanceTo(live.position) > TRAIL_JUMP_METRES) {
      return null;
    }
    return [from, live.position];
  }

  function eachOverlay(action) {
    live.overlays.forEach(function (overlay) {
      action(overlay);
    });
  }

  // The view's call: the live position moved, or its look changed.
  function moveLive(latitude, longitude, stale) {
    if (!isPosition(latitude, longitude)) {
      return;
    }
    live.position = L.latLng(latitude, longitude);
    live.stale = stale === 1;
    var from = lastTrailPoint();
    if (live.stale) {
      live.staleSinceKept = true;
    } else if (live.staleSinceKept) {
      // Back after a stale spell: the program breaks the line before the
      // next point it keeps, which is this one unless it is too close to be.
      live.staleSinceKept = false;
      live.tailBroken = !!from && from.distanceTo(live.position) >= TRAIL_SPACING_METRES;
    }
    eachOverlay(function (overlay) {
      overlay.showPosition(true);
    });
  }

  // The view's call: trail points, each a latitude, a longitude and 1 where
  // the line breaks before it.
  function extendTrail(points) {
    if (!Array.isArray(points)) {
      return;
    }
    var pieces = live.pieces;
    // The first piece that changes: the last one, or the first new one.
    var changed = Math.max(pieces.length - 1, 0);
    for (var i = 0; i + 2 < points.length; i += 3) {
      if (isPosition(points[i], points[i + 1])) {
        // A new last point: the last stretch starts from it, unbroken.
        live.staleSinceKept = false;
        live.tailBroken = false;
        var latlng = L.latLng(points[i], points[i + 1]);
        var last = pieces.length > 0 ? pieces[pieces.length - 1] : null;
        if (!last || points[i + 2] === 1) {
          pieces.push([latlng]);
        } else if (last.length >= TRAIL_PIECE_POINTS) {
          pieces.push([last[last.length - 1], latlng]);
        } else {
          last.push(latlng);
        }
      }
    }
    eachOverlay(function (overlay) {
      overlay.showTrail(changed);
    });
  }

  // The view's call: the trail was cleared, on this page or on one before it
  // that the view heard of only after this page had started with the trail;
  // it starts again with these points.
  function restartTrail(points) {
    if (!Array.isArray(points)) {
      return;
    }
    live.pieces = [];
    live.staleSinceKept = false;
    live.tailBroken = false;
    extendTrail(points);
  }

  // The trail first: the live position is newer than its points, and may
  // have gone stale since the last of them.
  extendTrail(channel.trail);
  if (channel.live) {
    moveLive(channel.live.latitude, channel.live.longitude, channel.live.stale);
  }
  channel.answer({live: moveLive, extendTrail: extendTrail, restartTrail: restartTrail});

  // The trail's buttons: hide or show it, and clear it.
  var TrailControl = L.Control.extend({
    options: {position: 'bottomleft'},
    onAdd: function () {
      var container = L.DomUtil.create('div', 'tabletmap-trailcontrol');
      L.DomEvent.disableClickPropagation(container);
      L.DomEvent.disableScrollPropagation(container);
      this._toggle = controlButton(container, 'tabletmap-trail-toggle', '', '', function () {
        live.hidden = !live.hidden;
        eachOverlay(function (overlay) {
          overlay.showTrail(0);
        });
        channel.trailShown(!live.hidden);
      });
      var clear = controlButton(container, 'tabletmap-trail-clear', '', 'Clear trail', function () {
        live.pieces = [];
        live.staleSinceKept = false;
        live.tailBroken = false;
        eachOverlay(function (overlay) {
          overlay.showTrail(0);
        });
        channel.trailCleared();
      });
      clear.textContent = 'Clear trail';
      this.update();
      return container;
    },
    update: function () {
      var text = live.hidden ? 'Show trail' : 'Hide trail';
      this._toggle.textContent = text;
      this._toggle.title = text;
      this._toggle.setAttribute('aria-label', text);
    }
  });

  // The credits at the foot of the map never lie over the trail's buttons,
  // whatever their length and the page's scale: they take the room right of
  // the buttons, wrapping there, and no more than a share of the map's
  // height (what is taller scrolls); on a map too narrow for that room they
  // stand above the buttons instead, as wide as the map. They are fitted
  // again whenever the map or the buttons change size, before the frame is
  // painted.
  var CREDITS_GAP = 10;
  var CREDITS_MIN_WIDTH = 120;
  var CREDITS_MAX_HEIGHT = 0.3;

  function fitCredits(map, buttons) {
    var credits = map.attributionControl && map.attributionControl.getContainer();
    if (!credits || !credits.parentNode || typeof ResizeObserver !== 'function') {
      return;
    }
    var corner = credits.parentNode;
    function fit() {
      var area = map.getContainer().getBoundingClientRect();
      var box = buttons.getBoundingClientRect();
      var room = Math.floor(area.right - box.right - CREDITS_GAP);
      var beside = room >= CREDITS_MIN_WIDTH;
      credits.style.maxWidth = (beside ? room : Math.floor(area.width)) + 'px';
      credits.style.maxHeight = Math.floor(area.height * CREDITS_MAX_HEIGHT) + 'px';
      corner.style.bottom = beside ? '' : Math.ceil(area.bottom - box.top) + 'px';
    }
    new ResizeObserver(fit).observe(buttons);
    new ResizeObserver(fit).observe(map.getContainer());
  }

  // The live position's dot: a filled dot with a white ring, unlike the
  // page's pin, hollow and grey while the position is stale
  // (tabletmap.css). It is one element placed by a translation alone, which
  // the browser moves without painting anything again; its look changes
  // only with the stale state, so a move between ticks costs one
  // composited frame.
  var LiveDot = L.Layer.extend({
    initialize: function (options) {
      L.setOptions(this, options);
      this._latlng = null;
      this._stale = false;
      this._element = null;
      this._placed = null;  // the pixel the element is at
    },
    onAdd: function () {
      this._element = L.DomUtil.create('div', 'tabletmap-live', this.getPane());
      this._placed = null;
      L.DomUtil.addClass(this._element, 'leaflet-zoom-' + (this._zoomAnimated ? 'animated' : 'hide'));
      this._look();
      this._place();
    },
    onRemove: function () {
      L.DomUtil.remove(this._element);
      this._element = null;
    },
    getEvents: function () {
      var events = {viewreset: this._place, zoom: this._place};
      if (this._zoomAnimated) {
        events.zoomanim = this._animateZoom;
      }
      return events;
    },
    getElement: function () {
      return this._element;
    },
    // Moves the dot to `latlng` and gives it the look of `stale`, touching
    // only what changed.
    show: function (latlng, stale) {
      this._latlng = latlng;
      this._stale = stale;
      if (this._element) {
        this._look();
        this._place();
      }
    },
    _look: function () {
      if (L.DomUtil.hasClass(this._element, 'tabletmap-live-stale') !== this._stale) {
        L.DomUtil[this._stale ? 'addClass' : 'removeClass'](this._element, 'tabletmap-live-stale');
      }
    },
    _place: function () {
      if (this._latlng) {
        this._placeAt(this._map.latLngToLayerPoint(this._latlng));
      }
    },
    _animateZoom: function (event) {
      if (this._latlng) {
        this._placeAt(this._map._latLngToNewLayerPoint(this._latlng, event.zoom, event.center));
      }
    },
    // A move within the pixel the dot is at leaves the page as it is.
    _placeAt: function (point) {
      var at = point.round();
      if (!this._placed || !this._placed.equals(at)) {
        this._placed = at;
        L.DomUtil.setPosition(this._element, at);
      }
    }
  });

  // The live position, the trail under the markers and the trail's buttons
  // on one map. The map follows the live position until the user drags it.
  function LiveOverlay(gmap) {
    var self = this;
    var map = gmap._leaflet;
    this._map = map;
    this._dragged = false;
    map.createPane(LIVE_PANE).style.zIndex = LIVE_PANE_Z;
    this._dot = new LiveDot({pane: LIVE_PANE});
    var trailPane = map.createPane(TRAIL_PANE);
    trailPane.style.zIndex = TRAIL_PANE_Z;
    trailPane.style.opacity = TRAIL_OPACITY;
    this._trailRenderer = L.svg({pane: TRAIL_PANE});
    // The pieces on this map, one polyline for each of live.pieces, and the
    // last stretch to the live position.
    this._trail = [];
    this._tail = this._trailLine([], 'tabletmap-trail-tail');
    this._control = new TrailControl();
    map.addControl(this._control);
    fitCredits(map, this._control.getContainer());
    map.on('dragstart', function () {
      self._dragged = true;
    });
    this.showTrail(0);
    this.showPosition(false);
  }

  LiveOverlay.prototype._trailLine = function (latlngs, className) {
    return L.polyline(latlngs, L.extend({
      pane: TRAIL_PANE,
      renderer: this._trailRenderer,
      className: className || 'tabletmap-trail',
      interactive: false
    }, TRAIL_LOOK));
  };

  // Draws the trail's last stretch, from its last point to the live
  // position, where the trail is shown and the line does not break there.
  LiveOverlay.prototype._showTail = function () {
    var tail = live.hidden ? null : trailTail();
    if (tail) {
      this._tail.setLatLngs(tail);
    }
    if (!!tail !== this._map.hasLayer(this._tail)) {
      this._map[tail ? 'addLayer' : 'removeLayer'](this._tail);
    }
  };

  // Draws the trail's pieces from the index `changed` on, as live.pieces
  // holds them now; the pieces before it are drawn already.
  LiveOverlay.prototype.showTrail = function (changed) {
    var map = this._map;
    var pieces = live.pieces;
    var drawn = this._trail;
    var shown = !live.hidden;
    while (drawn.length > pieces.length) {
      map.removeLayer(drawn.pop());
    }
    for (var i = changed; i < pieces.length; ++i) {
      if (i < drawn.length) {
        drawn[i].setLatLngs(pieces[i]);
      } else {
        drawn.push(this._trailLine(pieces[i]));
      }
    }
    drawn.forEach(function (piece) {
      if (shown !== map.hasLayer(piece)) {
        map[shown ? 'addLayer' : 'removeLayer'](piece);
      }
    });
    this._showTail();
    this._control.update();
  };

  // Moves the dot to the live position; with `follow`, pans the map to it
  // when it has left the map's inner area, unless the user dragged the map.
  LiveOverlay.prototype.showPosition = function (follow) {
    var map = this._map;
    if (!live.position) {
      return;
    }
    this._dot.show(live.position, live.stale);
    if (!map.hasLayer(this._dot)) {
      map.addLayer(this._dot);
    }
    this._showTail();
    if (follow && !this._dragged && !this._inInnerArea(live.position)) {
      map.panTo(live.position, {animate: false});
    }
  };

  LiveOverlay.prototype._inInnerArea = function (latlng) {
    var size = this._map.getSize();
    var point = this._map.latLngToContainerPoint(latlng);
    return point.x >= size.x * FOLLOW_MARGIN && point.x <= size.x * (1 - FOLLOW_MARGIN) &&
           point.y >= size.y * FOLLOW_MARGIN && point.y <= size.y * (1 - FOLLOW_MARGIN);
  };

  // ---------------------------------------------------------------- map

  var maps = [];

  function GMap2(container) {
    this._container = container;
    this._currentType = MAP_TYPES[0];
    this._typeLayers = {};
    this._streetInstead = false;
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
      closePopupOnClick: false,
      // The version 2 map showed its tiles and info window at once.
      fadeAnimation: false
    });
    this._wireEvents();
    maps.push(this);
    live.overlays.push(new LiveOverlay(this));
  }

  GMap2.prototype._wireEvents = function () {
    var self = this;
    var map = this._leaflet;
    // A click on the map, not on a marker: the page's listeners get no
    // overlay and the point.
    map.on('click', function (e) {
      if (INTERACTION_DEFAULTS.closeInfoWindowOnClick) {
        self._closeInfoWindow();
      }
      GEvent.trigger(self, 'click', null, fromLeaflet(e.latlng));
    });
    map.on('dblclick', function (e) {
      if (INTERACTION_DEFAULTS.doubleClickZoom) {
        map.setView(e.latlng, validZoom(map.getZoom() + 1), {animate: false});
        self._userZoomed();
      }
    });
    // What serves the map may change with the zoom and, where map packages
    // cover part of the world, with the place.
    map.on('zoomend moveend', function () {
      self._showType(self._currentType);
    });
    // The window's close button, or another window opening.
    map.on('popupclose', function (e) {
      if (e.popup === self._infoWindow) {
        self._infoWindow = null;
        self._infoWindowAnchor = null;
      }
    });
  };

  // One layer group per distinct way of drawing, shared by the types, zoom
  // levels and places that draw the same sources the same way.
  GMap2.prototype._layerOf = function (type, latlng, zoom) {
    var drawings = drawingsOf(type, latlng, zoom);
    var key = JSON.stringify(drawings.map(function (drawing) {
      return [drawing.url, drawing.nativeZoom, drawing.attribution];
    }));
    if (!this._typeLayers[key]) {
      this._typeLayers[key] = L.layerGroup(drawings.map(tileLayer));
    }
    return this._typeLayers[key];
  };

  GMap2.prototype._showType = function (type) {
    var map = this._leaflet;
    var zoom = map.getZoom();
    var center = map.getCenter();
    var wanted = this._layerOf(type, center, zoom);
    var instead = streetInsteadOf(type, center, zoom);
    if (instead !== this._streetInstead) {
      map.attributionControl[instead ? 'addAttribution' : 'removeAttribution'](
          STREET_INSTEAD_NOTE);
      this._streetInstead = instead;
    }
    for (var key in this._typeLayers) {
      if (this._typeLayers[key] !== wanted && map.hasLayer(this._typeLayers[key])) {
        map.removeLayer(this._typeLayers[key]);
      }
    }
    if (!map.hasLayer(wanted)) {
      map.addLayer(wanted);
    }
  };

  // Centres the map at once, without animation, at a zoom and of a type. A
  // centre the map cannot show gives the whole world, so the map is not blank.
  // The type the user picked on an earlier page wins over the one asked for.
  GMap2.prototype.setCenter = function (center, zoom, type) {
    var level = isShowable(center) ? validZoom(zoom) : MIN_ZOOM;
    this._leaflet.setView(toLeaflet(center), level, {animate: false});
    this.setMapType(preferredType() || type || this._currentType);
  };

  GMap2.prototype.getCenter = function () {
    return fromLeaflet(this._leaflet.getCenter());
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

  // The user set the zoom on the map: the view makes it the next page's.
  GMap2.prototype._userZoomed = function () {
    channel.zoomChosen(this.getZoom());
  };

  // Pans by half the map's size: +1 moves the picture right or down.
  GMap2.prototype.panDirection = function (dx, dy) {
    var size = this._leaflet.getSize();
    this._leaflet.panBy(L.point(-dx * size.x / 2, -dy * size.y / 2));
  };

  GMap2.prototype.getMapTypes = function () {
    return MAP_TYPES.slice();
  };

  GMap2.prototype.getCurrentMapType = function () {
    return this._currentType;
  };

  GMap2.prototype.setMapType = function (type) {
    var changed = type !== this._currentType;
    this._currentType = type;
    this._showType(type);
    if (changed) {
      GEvent.trigger(this, 'maptypechanged');
    }
  };

  GMap2.prototype.addControl = function (control) {
    this._leaflet.addControl(control._makeLeafletControl(this));
  };

  GMap2.prototype.addOverlay = function (overlay) {
    overlay._initialize(this);
  };

  // The map's one info window; opening another closes the one that is open.
  // At a point the map cannot show, the window opens over the map's centre
  // and says why the point is missing, above what it was to show.
  GMap2.prototype._openInfoWindow = function (latlng, content, anchor) {
    var offset = anchor ? MARKER_INFO_OFFSET : INFO_OFFSET;
    if (!isShowable(latlng)) {
      var box = document.createElement('div');
      box.appendChild(unshowableNotice(latlng));
      var body = document.createElement('div');
      body.className = 'tabletmap-info';
      body.innerHTML = content;
      box.appendChild(body);
      content = box;
      latlng = this.getCenter();
      offset = INFO_OFFSET;
    }
    var size = this._leaflet.getSize();
    var popup = L.popup({
      offset: offset,
      autoClose: true,
      maxWidth: clamp(Math.floor(size.x * (1 - 2 * INFO_MARGIN)) - INFO_FRAME_WIDTH,
                      INFO_MIN_SIZE, INFO_MAX_WIDTH),
      maxHeight: Math.max(Math.floor(size.y * (1 - 2 * INFO_MARGIN)) - INFO_FRAME_HEIGHT,
                          INFO_MIN_SIZE)
    });
    popup.setLatLng(toLeaflet(latlng)).setContent(content);
    this._infoWindow = popup;
    this._infoWindowAnchor = anchor || null;
    this._leaflet.openPopup(popup);
  };

  GMap2.prototype._closeInfoWindow = function () {
    if (this._infoWindow) {
      this._leaflet.closePopup(this._infoWindow);
    }
  };

  // ---------------------------------------------------------------- controls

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
        gmap._userZoomed();
      });
      this._slider = L.DomUtil.create('div', 'tabletmap-slider', zoom);
      this._slider.style.height = (MAX_ZOOM - MIN_ZOOM + 1) * SLIDER_STEP + 'px';
      this._slider.title = 'Zoom level';
      this._knob = L.DomUtil.create('div', 'tabletmap-slider-knob', this._slider);
      L.DomEvent.on(this._slider, 'mousedown', this._startSliding, this);
      this._zoomOut = controlButton(zoom, 'leaflet-control-zoom-out', '&#8722;', 'Zoom Out',
                                    function () {
                                      gmap.zoomOut();
                                      gmap._userZoomed();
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
      this._gmap._userZoomed();
      L.DomEvent.on(document, 'mousemove', this._slide, this);
      L.DomEvent.on(document, 'mouseup', this._stopSliding, this);
    },
    _slide: function (e) {
      var level = this._levelAt(e.clientY);
      if (level !== this._gmap.getZoom()) {
        this._gmap.setZoom(level);
        this._gmap._userZoomed();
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
          channel.mapTypePicked(type._key);
        });
        button.textContent = type.getName();
        return {type: type, element: button};
      });
      this._note = L.DomUtil.create('span', 'tabletmap-maptype-note', container);
      this._note.textContent = 'Street map at this zoom';
      var control = this;
      this._listener = GEvent.addListener(gmap, 'maptypechanged', function () {
        control._update();
      });
      gmap._leaflet.on('zoomend moveend', this._update, this);
      this._update();
      return container;
    },
    onRemove: function () {
      GEvent.removeListener(this._listener);
      this._gmap._leaflet.off('zoomend moveend', this._update, this);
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
  GMapTypeControl.prototype._makeLeafletControl = function (gmap) {
    return new MapTypeControl(gmap);
  };

  // ---------------------------------------------------------------- drawn

  // Tells the view once when the page's map has drawn: the page's own
  // initialize() has run (it runs from the body's onload, after this
  // layer's listener) and no tile layer on a map is still loading; a tile
  // that failed counts as done. Once the tiles are decoded and the
  // stylesheets have loaded, two frames later they are painted.
  var loaded = false;
  var drawnTold = false;

  function tellWhenDrawn() {
    if (!loaded || drawnTold) {
      return;
    }
    var busy = maps.some(function (gmap) {
      var loading = false;
      gmap._leaflet.eachLayer(function (layer) {
        loading = loading || (layer instanceof L.GridLayer && layer.isLoading());
      });
      return loading;
    });
    if (busy) {
      return;
    }
    drawnTold = true;
    // The browser may paint a loaded image before it has decoded it, and
    // show the map's bare background there meanwhile: wait for the decoding.
    var decoded = [];
    maps.forEach(function (gmap) {
      var tiles = gmap._leaflet.getPane('tilePane').querySelectorAll('img.leaflet-tile-loaded');
      Array.prototype.forEach.call(tiles, function (tile) {
        decoded.push(tile.decode().catch(function () {}));
      });
    });
    Promise.all(decoded.concat([styled])).then(function () {
      window.requestAnimationFrame(function () {
        window.requestAnimationFrame(function () {
          channel.drawn();
        });
      });
    });
  }

  window.addEventListener('load', function () {
    window.setTimeout(function () {
      loaded = true;
      if (maps.length > 0) {
        channel.ready();
      }
      tellWhenDrawn();
    }, 0);
  });

  // ---------------------------------------------------------------- marker

  // A marker: a title, and draggable or not. A marker whose point the map
  // cannot show stays off the map.
  function GMarker(latlng, opts) {
    opts = opts || {};
    this._latlng = latlng;
    this._map = null;
    this._leaflet = L.marker(toLeaflet(latlng), {
      title: opts.title === undefined ? '' : String(opts.title),
      draggable: !!opts.draggable
    });
    this._wireEvents();
  }

  GMarker.prototype._wireEvents = function () {
    var self = this;
    var marker = this._leaflet;
    // A click on a marker reaches the map as a click on that overlay, without
    // a point of its own, and then the marker itself.
    marker.on('click', function () {
      if (self._map) {
        GEvent.trigger(self._map, 'click', self, undefined, self._latlng);
      }
      GEvent.trigger(self, 'click', self._latlng);
    });
    // Dragged, the marker takes its info window along.
    marker.on('drag dragend', function () {
      self._latlng = fromLeaflet(marker.getLatLng());
      if (self._map && self._map._infoWindowAnchor === self) {
        self._map._infoWindow.setLatLng(marker.getLatLng());
      }
    });
  };

  GMarker.prototype._initialize = function (gmap) {
    this._map = gmap;
    if (isShowable(this._latlng)) {
      gmap._leaflet.addLayer(this._leaflet);
    }
  };

  // The map's info window over this marker; a marker on no map has none.
  GMarker.prototype.openInfoWindowHtml = function (html) {
    if (this._map) {
      this._map._openInfoWindow(this._latlng, String(html), this);
    }
  };
  GMarker.prototype.openInfoWindow = GMarker.prototype.openInfoWindowHtml;

  // ---------------------------------------------------------------- globals

  // The provider has no address search; the page makes a geocoder but never
  // asks it anything.
  function GClientGeocoder() {}

  function GBrowserIsCompatible() {
    return true;
  }

  // Takes the maps down and drops every listener, when the page is left.
  function GUnload() {
    var unloading = maps;
    maps = [];
    live.overlays = [];
    unloading.forEach(function (gmap) {
      gmap._leaflet.remove();
    });
    registry.clear();
  }

  var exported = {
    GBrowserIsCompatible: GBrowserIsCompatible,
    GUnload: GUnload,
    GEvent: GEvent,
    GLatLng: GLatLng,
    G_NORMAL_MAP: G_NORMAL_MAP,
    G_SATELLITE_MAP: G_SATELLITE_MAP,
    G_HYBRID_MAP: G_HYBRID_MAP,
    GMap2: GMap2,
    GLargeMapControl: GLargeMapControl,
    GMapTypeControl: GMapTypeControl,
    GMarker: GMarker,
    GClientGeocoder: GClientGeocoder
  };
  Object.keys(exported).forEach(function (name) {
    window[name] = exported[name];
  });
})();
