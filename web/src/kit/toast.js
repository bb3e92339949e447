import { reactive } from 'vue'

const MAX_TOASTS = 3
const DEFAULT_DURATIONS = { success: 2000, warn: 2400, error: 3000, text: 2000 }

// One ordered list of toasts for the whole page, oldest first, and the timer
// of each toast that hides itself.
const toasts = reactive([])
const timers = new Map()
let lastId = 0

function hide(id) {
  const timer = timers.get(id)
  if (timer !== undefined) {
    clearTimeout(timer)
    timers.delete(id)
  }
  const index = toasts.findIndex((t) => t.id === id)
  if (index >= 0) toasts.splice(index, 1)
}

function add(type, text, duration) {
  const id = ++lastId
  toasts.push({ id, type, text, duration })
  if (duration > 0) timers.set(id, setTimeout(() => hide(id), duration))
  while (toasts.length > MAX_TOASTS) hide(toasts[0].id)
  return id
}

function clear() {
  for (const timer of timers.values()) clearTimeout(timer)
  timers.clear()
  toasts.splice(0, toasts.length)
}

const service = {
  toasts,
  success: (text, duration = DEFAULT_DURATIONS.success) => add('success', text, duration),
  warn: (text, duration = DEFAULT_DURATIONS.warn) => add('warn', text, duration),
  error: (text, duration = DEFAULT_DURATIONS.error) => add('error', text, duration),
  text: (text, duration = DEFAULT_DURATIONS.text) => add('text', text, duration),
  info: (text, duration = DEFAULT_DURATIONS.text) => add('text', text, duration),
  loading: (text) => add('loading', text, 0),
  hide,
  clear,
}

export function useToast() {
  return service
}
