// The page's icon set, drawn on a 24 by 24 grid with strokes in the current
// text colour. Each icon is a list of SVG elements as [tag, attributes], so the
// markup is built as elements and never parsed from text.

const p = (d) => ['path', { d }]
const dot = (cx, cy, r = 1.2) => ['circle', { cx, cy, r, fill: 'currentColor', stroke: 'none' }]
const ring = (cx, cy, r) => ['circle', { cx, cy, r }]
const box = (x, y, width, height, rx = 2) => ['rect', { x, y, width, height, rx }]

const fourSquares = [box(3.5, 3.5, 7, 7, 1.6), box(13.5, 3.5, 7, 7, 1.6), box(3.5, 13.5, 7, 7, 1.6), box(13.5, 13.5, 7, 7, 1.6)]
const wrench = [p('M14.7 6.3a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.3-3.3A5.5 5.5 0 0 1 13.6 13l-6.7 6.7a2.1 2.1 0 0 1-3-3l6.7-6.7A5.5 5.5 0 0 1 18 2.7z')]
const tray = p('M4 14.5v3.8A1.7 1.7 0 0 0 5.7 20h12.6a1.7 1.7 0 0 0 1.7-1.7v-3.8')

export const ICONS = {
  plugin: fourSquares,
  grid: fourSquares,
  core: [box(6, 6, 12, 12, 2), box(9.5, 9.5, 5, 5, 1), p('M9.5 2.5v3.5M14.5 2.5v3.5M9.5 18v3.5M14.5 18v3.5M2.5 9.5H6M2.5 14.5H6M18 9.5h3.5M18 14.5h3.5')],
  layers: [p('M12 3 3 7.5 12 12l9-4.5z'), p('M3 12l9 4.5 9-4.5'), p('M3 16.5 12 21l9-4.5')],
  package: [p('M12 2.8 20.5 7.4v9.2L12 21.2l-8.5-4.6V7.4z'), p('M3.5 7.4 12 12l8.5-4.6'), p('M12 12v9.2'), p('M7.8 5.1l8.4 4.6')],
  server: [box(3.5, 3.5, 17, 7.5), box(3.5, 13, 17, 7.5), dot(7.5, 7.25), dot(7.5, 16.75)],
  folder: [p('M3.5 7.2A1.7 1.7 0 0 1 5.2 5.5h4l2 2.2h7.6a1.7 1.7 0 0 1 1.7 1.7v8.4a1.7 1.7 0 0 1-1.7 1.7H5.2a1.7 1.7 0 0 1-1.7-1.7z')],
  refresh: [p('M20 11.5A8 8 0 0 0 6.2 6.3L4 8.5'), p('M4 3.5v5h5'), p('M4 12.5a8 8 0 0 0 13.8 5.2l2.2-2.2'), p('M20 20.5v-5h-5')],
  upload: [tray, p('M12 15.5V4'), p('M7.5 8.5 12 4l4.5 4.5')],
  download: [tray, p('M12 4v11.5'), p('M7.5 11 12 15.5 16.5 11')],
  trash: [p('M4 6.5h16'), p('M9 6.5V4.8A.8.8 0 0 1 9.8 4h4.4a.8.8 0 0 1 .8.8v1.7'), p('M6 6.5l.9 12.8A1.8 1.8 0 0 0 8.7 21h6.6a1.8 1.8 0 0 0 1.8-1.7L18 6.5'), p('M10.2 10.5v6.5M13.8 10.5v6.5')],
  power: [p('M12 3v8.5'), p('M17.7 6.8a8 8 0 1 1-11.4 0')],
  search: [ring(10.8, 10.8, 6.8), p('M15.8 15.8 20.5 20.5')],
  searchOff: [ring(10.8, 10.8, 6.8), p('M15.8 15.8 20.5 20.5'), p('M7.8 10.8h6')],
  sort: [p('M4 6.5h16'), p('M4 12h11'), p('M4 17.5h6')],
  list: [p('M9 6.5h11M9 12h11M9 17.5h11'), dot(4.8, 6.5), dot(4.8, 12), dot(4.8, 17.5)],
  copy: [box(8.5, 8.5, 12, 12, 2), p('M15.5 5.5v-.7a1.8 1.8 0 0 0-1.8-1.8H5.3a1.8 1.8 0 0 0-1.8 1.8v8.4a1.8 1.8 0 0 0 1.8 1.8h.7')],
  zap: [p('M13.2 2.5 4.5 13.5h7l-1 8 8.7-11h-7z')],
  wand: wrench,
  check: [p('M4.5 12.5l5 5 10-11')],
  close: [p('M6 6l12 12M18 6 6 18')],
  info: [ring(12, 12, 9), p('M12 11v5.5'), dot(12, 7.8, 1.1)],
  alert: [p('M10.5 4.2 2.9 17.6A1.7 1.7 0 0 0 4.4 20h15.2a1.7 1.7 0 0 0 1.5-2.4L13.5 4.2a1.7 1.7 0 0 0-3 0z'), p('M12 9.5v4'), dot(12, 16.8, 1.1)],
  clock: [ring(12, 12, 9), p('M12 7v5l3.5 2')],
  inbox: [p('M3 13h5l1.8 2.8h4.4L16 13h5'), p('M6.2 5.2h11.6L21 13v5.3a1.7 1.7 0 0 1-1.7 1.7H4.7A1.7 1.7 0 0 1 3 18.3V13z')],
  wifiOff: [p('M3 3l18 18'), p('M8.8 15.6a4.6 4.6 0 0 1 6 -.3'), p('M5.4 12.2a9.4 9.4 0 0 1 4.3-2.3'), p('M14.6 9.9a9.4 9.4 0 0 1 4 2.3'), p('M2 8.7a14 14 0 0 1 3.9-2.6'), p('M10.2 5.1A14 14 0 0 1 22 8.7'), dot(12, 19, 1.2)],
  shield: [p('M12 21.5s7.5-3.4 7.5-9.5V5.6L12 2.8 4.5 5.6V12c0 6.1 7.5 9.5 7.5 9.5z')],
  fileText: [p('M13.5 3H6.7A1.7 1.7 0 0 0 5 4.7v14.6A1.7 1.7 0 0 0 6.7 21h10.6a1.7 1.7 0 0 0 1.7-1.7V8.5z'), p('M13.5 3v5.5H19'), p('M8.5 13h7M8.5 16.5h7M8.5 9.5h2')],
  star: [['path', { d: 'M12 2.8l2.8 5.8 6.3.9-4.6 4.4 1.1 6.3L12 17.2l-5.6 3 1.1-6.3-4.6-4.4 6.3-.9z', fill: 'currentColor' }]],
  more: [dot(5.5, 12, 1.7), dot(12, 12, 1.7), dot(18.5, 12, 1.7)],
  settings: [p('M5 20.5v-6.5M5 10V3.5M12 20.5V12M12 8V3.5M19 20.5v-4.5M19 12V3.5'), p('M2.5 14h5M9.5 8h5M16.5 16h5')],
  globe: [ring(12, 12, 9), p('M3 12h18'), p('M12 3c2.4 2.5 3.6 5.5 3.6 9s-1.2 6.5-3.6 9c-2.4-2.5-3.6-5.5-3.6-9S9.6 5.5 12 3z')],
  wrench,
  sun: [ring(12, 12, 4), p('M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4')],
  moon: [p('M20 14.2A8.2 8.2 0 1 1 9.8 4a6.6 6.6 0 0 0 10.2 10.2z')],
  link: [p('M10.2 13.8a4.2 4.2 0 0 0 6 0l3.1-3.1a4.2 4.2 0 0 0-6-6l-1.5 1.5'), p('M13.8 10.2a4.2 4.2 0 0 0-6 0l-3.1 3.1a4.2 4.2 0 0 0 6 6l1.5-1.5')],
  external: [p('M18.5 13.5v5.2a1.8 1.8 0 0 1-1.8 1.8H5.3a1.8 1.8 0 0 1-1.8-1.8V7.3a1.8 1.8 0 0 1 1.8-1.8h5.2'), p('M14.5 3.5h6v6'), p('M10.5 13.5l10-10')],
  arrowRight: [p('M4.5 12h15'), p('M13 5.5l6.5 6.5-6.5 6.5')],
  chevronRight: [p('M9 5.5l6.5 6.5L9 18.5')],
  chevronDown: [p('M5.5 9l6.5 6.5L18.5 9')],
}

export const ICON_NAMES = Object.keys(ICONS)

// The elements of an icon; a name outside the set shows `info`.
export function iconShapes(name) {
  return Object.hasOwn(ICONS, name) ? ICONS[name] : ICONS.info
}
