import { ref, watch } from 'vue'

const STORAGE_KEY = 'zyq-updater-theme'
const THEMES = ['light', 'dark', 'auto']

export function readStoredTheme() {
  try {
    const value = globalThis.localStorage?.getItem(STORAGE_KEY)
    return THEMES.includes(value) ? value : 'dark'
  } catch {
    return 'dark'
  }
}

function systemPrefersDark() {
  try {
    return Boolean(window.matchMedia?.('(prefers-color-scheme: dark)').matches)
  } catch {
    return false
  }
}

// Writes a theme to the document: the CSS kit's care mode always, its theme
// marker for light and dark (none for auto, so the kit follows the system),
// and data-theme on the root element for the page's own tokens.
export function applyTheme(value) {
  if (typeof document === 'undefined') return
  const body = document.body
  if (body) {
    body.setAttribute('data-weui-mode', 'care')
    if (value === 'auto') body.removeAttribute('data-weui-theme')
    else body.setAttribute('data-weui-theme', value)
  }
  document.documentElement.setAttribute('data-theme', value)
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
