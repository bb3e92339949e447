import { ref } from 'vue'
import zh from './zh.js'
import en from './en.js'

const STORAGE_KEY = 'zyq-updater-locale'
const tables = { zh, en }

function storedLocale() {
  try {
    const value = globalThis.localStorage?.getItem(STORAGE_KEY)
    return value === 'zh' || value === 'en' ? value : 'zh'
  } catch {
    return 'zh'
  }
}

// The document's language mark follows the page language from the start, so
// assistive technology reads an English page as English.
function markDocument(language) {
  if (typeof document !== 'undefined') {
    document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en'
  }
}

// The page language, "zh" or "en". Views that read it re-render when it
// changes; texts already produced (toasts, stored messages) keep theirs.
export const locale = ref(storedLocale())
markDocument(locale.value)

export function setLocale(language) {
  locale.value = language
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, language)
  } catch {
    // Storage may be unavailable; the choice then lasts until the page reloads.
  }
  markDocument(language)
}

export function toggleLocale() {
  setLocale(locale.value === 'zh' ? 'en' : 'zh')
}

// A count text whose `{n}` is 1 reads from its singular form, kept under the
// same key with ".one" appended ("1 plugin", not "1 plugins").
function countedKey(key, values) {
  const one = `${key}.one`
  return values?.n === 1 && Object.hasOwn(zh, one) ? one : key
}

// The text of `key` in the current language (the Chinese text when the current
// table lacks it, the key itself when neither has it), with each `{name}`
// replaced by its value, one name after the other in the record's order. A
// value goes in as written: a replacer function keeps "$$", "$&" and the like
// from being read as replacement patterns.
export function translate(key, values) {
  const table = tables[locale.value] ?? zh
  const chosen = countedKey(key, values)
  let text = Object.hasOwn(table, chosen) ? table[chosen] : Object.hasOwn(zh, chosen) ? zh[chosen] : key
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      const literal = String(value)
      text = text.replaceAll(`{${name}}`, () => literal)
    }
  }
  return text
}
