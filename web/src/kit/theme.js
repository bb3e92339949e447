import { ref, watch } from 'vue'
import { STORAGE_KEY, applyTheme, readStoredTheme } from './documentTheme.js'

export { applyTheme, readStoredTheme }

function systemPrefersDark() {
  try {
    return Boolean(window.matchMedia?.('(prefers-color-scheme: dark)').matches)
  } catch {
    return false
  }
}

const theme = ref(readStoredTheme())
applyTheme(theme.value)
watch(theme, (value) => applyTheme(value), { flush: 'sync' })

function setTheme(value) {
  theme.value = value
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, value)
  } catch {
    // Storage may be unavailable; the choice then lasts until the page reloads.
  }
}

// The page never sets "auto" itself: from auto it picks the opposite of what
// the system shows.
function toggleTheme() {
  if (theme.value === 'auto') setTheme(systemPrefersDark() ? 'light' : 'dark')
  else if (theme.value === 'dark') setTheme('light')
  else setTheme('dark')
}

const service = { theme, setTheme, toggleTheme, applyTheme }

export function useTheme() {
  return service
}
