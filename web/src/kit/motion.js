import { animate, stagger, utils } from 'animejs'

// Every animation of the page goes through these helpers. Under the system's
// reduced-motion request they skip the animation, put the end state in place
// at once and run their completion callback at once.

export const MOTION_DURATIONS = { tap: 0.12, fast: 0.18, base: 0.26, slow: 0.38 }
export const MOTION_EASES = { out: 'outCubic', inOut: 'inOutCubic', back: 'outBack(1.5)' }

const ms = (seconds) => Math.round(seconds * 1000)

export function prefersReducedMotion() {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches
  } catch {
    return false
  }
}

// Targets: an element, a selector (applied inside `root` when given), a list,
// or a component whose root element is used.
export function resolveTargets(targets, root) {
  if (targets === null || targets === undefined) return []
  if (typeof targets === 'string') {
    const scope = resolveTargets(root)[0] ?? (typeof document !== 'undefined' ? document : null)
    return scope ? [...scope.querySelectorAll(targets)] : []
  }
  if (Array.isArray(targets) || (typeof NodeList !== 'undefined' && targets instanceof NodeList)) {
    return [...targets].flatMap((t) => resolveTargets(t))
  }
  if (targets.$el) return resolveTargets(targets.$el)
  return typeof Element !== 'undefined' && targets instanceof Element ? [targets] : []
}

const TIMING_KEYS = new Set(['duration', 'delay', 'ease'])

// The values an animation ends on.
function endValues(params) {
  const values = {}
  for (const [key, value] of Object.entries(params)) {
    if (!TIMING_KEYS.has(key)) values[key] = Array.isArray(value) ? value[value.length - 1] : value
  }
  return values
}

// The animation of ours that last started on each element. It alone decides
// how the element ends: an older one still running elsewhere neither moves
// nor clears it any more.
const owners = new WeakMap()

// Stops every older animation of ours from touching these elements. An older
// animation left with no element is cancelled.
function takeOver(elements) {
  for (const el of elements) {
    const previous = owners.get(el)?.animation
    if (previous) utils.remove(el, previous)
    owners.delete(el)
  }
}

// Runs one animation. Entrances (and every other animation without `keep`)
// end with the inline opacity and transform removed, so style rules apply
// again; they never put back the inline values they found, which may be the
// middle of an interrupted animation. `keep` leaves the end values in place
// (leaves, bars, presses). `always` runs the completion even when there is
// nothing to animate, for callers that remove the element in it.
function run(targets, params, { onComplete, keep = false, always = false, root } = {}) {
  const elements = resolveTargets(targets, root)
  if (elements.length === 0) {
    if (always) onComplete?.()
    return null
  }
  takeOver(elements)
  if (prefersReducedMotion()) {
    if (keep) utils.set(elements, endValues(params))
    else for (const el of elements) clearStyles(el)
    onComplete?.()
    return null
  }
  // The elements are owned before the animation exists: one without duration
  // completes inside animate().
  const owner = { animation: null }
  for (const el of elements) owners.set(el, owner)
  owner.animation = animate(elements, {
    ...params,
    onComplete: () => {
      for (const el of elements) {
        if (owners.get(el) !== owner) continue
        owners.delete(el)
        if (!keep) clearStyles(el)
      }
      onComplete?.()
    },
  })
  return owner.animation
}

function clearStyles(el) {
  el.style.removeProperty('opacity')
  el.style.removeProperty('transform')
}

function entrance(targets, opts, from, defaults) {
  const duration = ms(opts.duration ?? defaults.duration)
  const delay = ms(opts.delay ?? 0)
  const step = opts.stagger ?? defaults.stagger ?? 0
  return run(
    targets,
    {
      ...from,
      duration,
      delay: step ? stagger(ms(step), { start: delay }) : delay,
      ease: defaults.ease ?? MOTION_EASES.out,
    },
    { onComplete: opts.onComplete, root: opts.root },
  )
}

export function fadeUp(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], y: [opts.y ?? 10, 0] }, { duration: MOTION_DURATIONS.base })
}

export function slideInX(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], x: [opts.x ?? 12, 0] }, { duration: MOTION_DURATIONS.base })
}

// A bar that has just become sticky settles into place from slightly above.
export function dropIn(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0.92, 1], y: [opts.y ?? -6, 0] }, { duration: 0.32 })
}

export function staggerIn(targets, opts = {}) {
  return entrance(
    targets,
    opts,
    { opacity: [0, 1], y: [opts.y ?? 14, 0] },
    { duration: MOTION_DURATIONS.slow, stagger: 0.035 },
  )
}

export function pressDown(targets) {
  return run(targets, { scale: 0.96, duration: ms(MOTION_DURATIONS.tap), ease: MOTION_EASES.out }, { keep: true })
}

export function pressUp(targets) {
  return run(targets, { scale: 1, duration: ms(MOTION_DURATIONS.fast), ease: MOTION_EASES.out })
}

export function popIn(targets, opts = {}) {
  return entrance(
    targets,
    opts,
    { opacity: [0, 1], scale: [0.6, 1] },
    { duration: MOTION_DURATIONS.slow, ease: MOTION_EASES.back },
  )
}

export function fadeIn(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1] }, { duration: MOTION_DURATIONS.fast })
}

export function fadeOut(targets, opts = {}) {
  return run(
    targets,
    { opacity: 0, duration: ms(MOTION_DURATIONS.fast), ease: MOTION_EASES.out },
    { onComplete: opts.onComplete, keep: true },
  )
}

export function dialogEnter(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], scale: [0.94, 1], y: [12, 0] }, { duration: MOTION_DURATIONS.slow })
}

export function dialogLeave(targets, opts = {}) {
  return run(
    targets,
    { opacity: 0, scale: 0.96, y: 8, duration: ms(MOTION_DURATIONS.fast), ease: MOTION_EASES.out },
    { onComplete: opts.onComplete, keep: true, always: true },
  )
}

export function toastEnter(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], y: [-12, 0], scale: [0.96, 1] }, { duration: MOTION_DURATIONS.fast })
}

export function toastLeave(targets, opts = {}) {
  return run(
    targets,
    { opacity: 0, y: -8, duration: ms(MOTION_DURATIONS.fast), ease: MOTION_EASES.out },
    { onComplete: opts.onComplete, keep: true },
  )
}

// The automatic-update card's entrance and exit: from and to 20 px lower,
// slightly smaller and transparent, over 0.3 s.
export function floatEnter(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], y: [20, 0], scale: [0.95, 1] }, { duration: 0.3 })
}

export function floatLeave(targets, opts = {}) {
  return run(
    targets,
    { opacity: 0, y: 20, scale: 0.95, duration: 300, ease: MOTION_EASES.out },
    { onComplete: opts.onComplete, keep: true, always: true },
  )
}

export function sheetEnter(targets, opts = {}) {
  return entrance(targets, opts, { y: ['100%', '0%'] }, { duration: MOTION_DURATIONS.slow })
}

export function sheetLeave(targets, opts = {}) {
  return run(
    targets,
    { y: '100%', duration: ms(MOTION_DURATIONS.base), ease: MOTION_EASES.inOut },
    { onComplete: opts.onComplete, keep: true, always: true },
  )
}

// Counts the number shown in the element's text up or down to `target`,
// rewriting the text with `decimals` places on each frame.
export function countTo(targets, target, opts = {}) {
  const decimals = opts.decimals ?? 0
  const elements = resolveTargets(targets)
  const end = Number(target) || 0
  if (elements.length === 0) return null
  if (prefersReducedMotion()) {
    for (const el of elements) el.textContent = end.toFixed(decimals)
    opts.onComplete?.()
    return null
  }
  const counters = elements.map((el) => ({
    el,
    value: Number.parseFloat((el.textContent ?? '').replace(/[^0-9.-]/g, '')) || 0,
  }))
  return animate(counters, {
    value: end,
    duration: ms(opts.duration ?? MOTION_DURATIONS.base),
    ease: MOTION_EASES.out,
    onUpdate: () => {
      for (const c of counters) c.el.textContent = c.value.toFixed(decimals)
    },
    onComplete: () => {
      for (const c of counters) c.el.textContent = end.toFixed(decimals)
      opts.onComplete?.()
    },
  })
}

// Moves a progress bar's width to `percent`, clamped to 0..100.
export function progressTo(targets, percent, opts = {}) {
  const width = `${Math.min(100, Math.max(0, Number(percent) || 0))}%`
  const elements = resolveTargets(targets)
  if (prefersReducedMotion()) {
    for (const el of elements) el.style.width = width
    opts.onComplete?.()
    return null
  }
  return run(
    elements,
    { width, duration: ms(opts.duration ?? MOTION_DURATIONS.base), ease: MOTION_EASES.out },
    { onComplete: opts.onComplete, keep: true },
  )
}

// A dropdown menu's entrance: from 4 px higher, slightly smaller and
// transparent, over 0.14 s.
export function menuEnter(targets, opts = {}) {
  return entrance(targets, opts, { opacity: [0, 1], y: [-4, 0], scale: [0.98, 1] }, { duration: 0.14 })
}
