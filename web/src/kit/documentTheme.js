// The theme as the document holds it: the stored choice and the marks that
// the styles read. No Vue here: the first frame applies the stored theme
// before the page's script has loaded.
export const STORAGE_KEY = 'zyq-updater-theme'
const THEMES = ['light', 'dark', 'auto']

export function readStoredTheme() {
  try {
    const value = globalThis.localStorage?.getItem(STORAGE_KEY)
    return THEMES.includes(value) ? value : 'dark'
  } catch {
    return 'dark'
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
