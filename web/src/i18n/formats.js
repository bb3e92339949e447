import { locale } from './locale.js'

// One decimal, rounded from the quotient's exact binary value with ties going
// up, without a trailing ".0".
function oneDecimal(quotient) {
  return quotient.toFixed(1).replace(/\.0$/, '')
}

const STEPS = {
  zh: [
    [100000000, '亿'],
    [10000, 'w'],
    [1000, 'k'],
  ],
  // English steps by thousands, reading on from "k".
  en: [
    [1000000000, 'B'],
    [1000000, 'M'],
    [1000, 'k'],
  ],
}

// The short text of a star or download count.
export function formatCount(value) {
  if (value === null || value === undefined) return '—'
  for (const [step, suffix] of STEPS[locale.value] ?? STEPS.zh) {
    if (value >= step) return oneDecimal(value / step) + suffix
  }
  return String(Math.trunc(value))
}

// The local date and time in the zh-CN default form, in either language: the
// only date the page shows (the last scan).
export function formatDateTime(date = new Date()) {
  return date.toLocaleString('zh-CN')
}
